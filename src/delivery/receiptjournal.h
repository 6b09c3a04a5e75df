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
//
// A journal that cannot be read is refused until its files are moved aside (reset). One that cannot be written (a
// full disk, a folder that cannot be made) tries again at the next record and recovers by itself once a write
// succeeds: a record that did not get on disk is taken back from the file, so the log always ends with a whole one.
// Main thread only.
class ReceiptJournal {
public:
    struct Receipt {
        QString signature;
        bool delivered = false;
    };
    // Why the journal is not ready: which file and what is wrong with it, and whether it cannot be read (it needs a
    // reset) or only not be written for now.
    struct Problem {
        QString file;
        QString reason;
        bool unreadable = false;
    };
    enum class ResetOutcome { NotNeeded, Reset, Failed };

    struct Tuning {
        // The log is folded into the snapshot once it is larger than both the snapshot and this.
        qint64 minimumCompactionBytes = 64 * 1024;
    };

    // Reads the snapshot, then the log; a failure leaves the journal empty and not ready.
    explicit ReceiptJournal(const QString& path);
    ReceiptJournal(const QString& path, Tuning tuning);
    // close().
    ~ReceiptJournal();

    bool isReady() const { return !m_problem; }
    // Records may still be offered: the journal is open and readable, though perhaps not writable right now.
    bool acceptsRecords() const { return !m_closed && !(m_problem && m_problem->unreadable); }
    QString path() const { return m_path; }
    QString logPath() const { return m_logPath; }
    const std::optional<Problem>& problem() const { return m_problem; }
    // Called whenever the problem appears or goes away.
    void setOnProblemChanged(std::function<void()> callback) { m_onProblemChanged = std::move(callback); }

    std::optional<Receipt> find(const QString& messageId) const;
    // Keeps the receipt in memory and appends it to the log; false when the append fails (the receipt stays in
    // memory, so a repeat of the id is answered as failed).
    bool store(const QString& messageId, const Receipt& receipt);
    // Records the outcome; when that cannot be written, memory keeps what the file says (under way, so failed).
    bool setDelivered(const QString& messageId, bool delivered);

    // A journal that cannot be read: its files are renamed aside (name + ".broken-" + time) and a fresh one starts
    // with what is in memory. Any other journal is left alone.
    ResetOutcome reset();
    // Writes the snapshot (when the log holds anything) and removes the log. Later changes are refused.
    void close();

    static QString logPathFor(const QString& snapshotPath);
    static QString signature(
        const QString& text, const std::optional<QString>& modeName, const std::optional<TextOptions>& options);

private:
    bool load();
    bool openLog();
    bool readyToAppend();
    bool append(QByteArrayView key, const ReceiptDigest& digest, bool delivered);
    void maybeCompact();
    void finishCompaction();
    void compactionFailed(const QString& file, const QString& reason);
    void discardCompaction();
    void failToRead(const QString& file, const QString& reason);
    void failToWrite(const QString& file, const QString& reason);
    void report(const Problem& problem);

    QString m_path;
    Tuning m_tuning;
    QString m_logPath;
    QString m_directory;
    // The files were read: until then (a folder that could not be made), a retry reads them first.
    bool m_loaded = false;
    bool m_closed = false;
    std::optional<Problem> m_problem;
    std::function<void()> m_onProblemChanged;
    std::unique_ptr<ReceiptStore> m_store;
    int m_logFd = -1;
    // What the log holds of whole records; anything past it is a failed append, cut before the next one.
    qint64 m_logSize = 0;
    bool m_logSizeKnown = false;
    // A compaction that failed is tried again only once the log has grown this far.
    qint64 m_nextCompactionAt = 0;
    qint64 m_snapshotSize = 0;
    std::unique_ptr<ReceiptCompaction> m_compaction;
    qint64 m_compactionLogStart = 0;
    // Lives on the journal's thread: a finished compaction is completed there as soon as the event loop turns.
    std::unique_ptr<QObject> m_context;
};
