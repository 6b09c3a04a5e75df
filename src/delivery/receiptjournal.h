#pragma once

#include "delivery/receiptjson.h"
#include "delivery/textoptions.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QObject;
class ReceiptCompaction;
class ReceiptStore;

// The record of every message id ever accepted and how its delivery ended. On disk: the snapshot
// (delivery-receipts.json) and beside it an append-only log (delivery-receipts.log), one record per state change,
// each on disk (fdatasync) before the change has any effect outside the process. The snapshot is rewritten, on a
// thread of its own, once the log has outgrown it, and at a clean close, after which it alone is complete.
// Main thread only.
class ReceiptJournal {
public:
    struct Receipt {
        QString signature;
        bool delivered = false;
    };
    // Why the journal is not ready: which file and what is wrong with it.
    struct Problem {
        QString file;
        QString reason;
    };
    enum class ResetOutcome { NotNeeded, Reset, Failed };

    struct Tuning {
        // The log is folded into the snapshot once it is larger than both the snapshot and this.
        qint64 minimumCompactionBytes = 64 * 1024;
    };

    // Reads the snapshot, then the log; any failure leaves the journal empty and not ready.
    explicit ReceiptJournal(const QString& path);
    ReceiptJournal(const QString& path, Tuning tuning);
    // close().
    ~ReceiptJournal();

    bool isReady() const { return m_ready; }
    QString path() const { return m_path; }
    QString logPath() const { return m_logPath; }
    const std::optional<Problem>& problem() const { return m_problem; }
    // Called whenever the problem appears or goes away.
    void setOnProblemChanged(std::function<void()> callback) { m_onProblemChanged = std::move(callback); }

    std::optional<Receipt> find(const QString& messageId) const;
    // Keeps the receipt in memory and appends it to the log; false (and not ready for good) when the append fails.
    bool store(const QString& messageId, const Receipt& receipt);
    bool setDelivered(const QString& messageId, bool delivered);

    // A journal that is not ready: its files are renamed aside (name + ".broken-" + time) and a fresh one starts
    // with what is in memory. A ready journal is left alone.
    ResetOutcome reset();
    // Writes the snapshot (when the log holds anything) and removes the log. Later changes are refused.
    void close();

    static QString logPathFor(const QString& snapshotPath);
    static QString signature(
        const QString& text, const std::optional<QString>& modeName, const std::optional<TextOptions>& options);

private:
    void load();
    bool loadSnapshot(ReceiptStore& store);
    bool replayLog(ReceiptStore& store);
    bool openLog();
    bool append(QByteArrayView key, const ReceiptDigest& digest, bool delivered);
    void maybeCompact();
    void finishCompaction();
    void discardCompaction();
    void fail(const QString& file, const QString& reason);

    QString m_path;
    Tuning m_tuning;
    QString m_logPath;
    QString m_directory;
    bool m_ready = true;
    bool m_closed = false;
    std::optional<Problem> m_problem;
    std::function<void()> m_onProblemChanged;
    std::unique_ptr<ReceiptStore> m_store;
    int m_logFd = -1;
    qint64 m_logSize = 0;
    qint64 m_snapshotSize = 0;
    std::unique_ptr<ReceiptCompaction> m_compaction;
    qint64 m_compactionLogStart = 0;
    // Lives on the journal's thread: a finished compaction is completed there as soon as the event loop turns.
    std::unique_ptr<QObject> m_context;
};
