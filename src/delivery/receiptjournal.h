#pragma once

#include "delivery/textoptions.h"

#include <QHash>
#include <QString>

#include <optional>

// The on-disk record of every message id ever accepted and how its delivery ended.
class ReceiptJournal {
public:
    struct Receipt {
        QString signature;
        bool delivered = false;
    };

    // Creates the directory and reads the file; any failure leaves the journal empty and not ready.
    explicit ReceiptJournal(const QString& path);

    bool isReady() const { return m_ready; }
    QString path() const { return m_path; }
    const Receipt* find(const QString& messageId) const;
    void store(const QString& messageId, const Receipt& receipt);
    void setDelivered(const QString& messageId, bool delivered);
    // Writes the whole journal atomically; a failure makes the journal not ready for good.
    bool save();

    static QString signature(
        const QString& text, const std::optional<QString>& modeName, const std::optional<TextOptions>& options);

private:
    void load();
    static QByteArray encodedPrefix(const QString& messageId, const QString& signature);

    QString m_path;
    bool m_ready = true;
    struct Entry {
        Receipt receipt;
        // The member up to its outcome ("id":{"signature":"…","delivered":), encoded once, so that rewriting
        // the whole journal after every delivery is one pass over the bytes.
        QByteArray encodedPrefix;
    };
    QHash<QString, Entry> m_entries;
    qsizetype m_encodedBytes = 0;
};
