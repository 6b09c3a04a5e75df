#pragma once

#include "delivery/receiptjson.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

class QIODevice;

// Reads the journal's two shapes: the snapshot (one object mapping ids to {"signature","delivered"}) from a file
// as it streams in, and one log record from a line. Any valid JSON spelling is read, whoever wrote it: raw UTF-8
// (checked strictly) or escapes, members in any order, unknown members skipped; ids come back character for
// character, a leading U+FEFF and lone surrogates included.
class ReceiptJsonReader {
public:
    struct Record {
        QString id;
        ReceiptDigest digest {};
        bool delivered = false;
    };
    using Visit = std::function<void(const QString& id, const ReceiptDigest& digest, bool delivered)>;

    explicit ReceiptJsonReader(QIODevice& device);
    explicit ReceiptJsonReader(QByteArrayView bytes);

    // The whole input must be one snapshot; false at the first thing that is not.
    bool readSnapshot(const Visit& visit);
    // The whole input must be one record (surrounding white space allowed).
    std::optional<Record> readRecord();

private:
    static constexpr int maximumDepth = 64;

    int peek();
    int get();
    bool refill();
    void skipSpace();
    bool expect(char c);
    bool atEnd();
    bool readString(QString& out);
    bool readUtf8(int lead, QString& out);
    bool readLiteral(const char* rest);
    bool readBool(bool& out);
    bool skipValue(int depth);
    bool skipNumber();
    // Reads an object's members, handing each name to `member`, which reads (or skips) the value.
    bool readObject(const std::function<bool(const QString& name)>& member);
    bool readReceipt(ReceiptDigest& digest, bool& delivered);

    QIODevice* m_device = nullptr;
    QByteArray m_buffer;
    const char* m_pos = nullptr;
    const char* m_end = nullptr;
};
