#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QStringView>

#include <memory>

// SHA-256 through OpenSSL, which uses the processor's hashing instructions where it has them: a text of a mebibyte
// is hashed on its way to the receipts journal.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void addData(QByteArrayView bytes);
    // The text's UTF-8 (as QString::toUtf8 makes it), converted a slice at a time rather than copied whole.
    void addUtf8(QStringView text);
    // The 32-byte digest; the hash is finished.
    QByteArray result();

private:
    struct Context;
    std::unique_ptr<Context> m_context;
};
