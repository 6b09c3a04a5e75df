#pragma once

#include "delivery/receiptstore.h"

#include <QString>

#include <atomic>
#include <functional>
#include <thread>

// Rewrites the snapshot from a store view (temporary file, fsync, rename, folder sync) and, unless asked for the
// snapshot alone, copies the log's records past `logStart` into a new temporary log for the journal to swap in.
// Runs on a thread of its own so that texts arriving meanwhile are not held up.
class ReceiptCompaction {
public:
    struct Request {
        ReceiptStore::View view;
        QString snapshotPath;
        QString logPath;
        // The log's size when the view was taken; -1 for the snapshot alone.
        qint64 logStart = -1;
    };
    struct Result {
        bool ok = false;
        QString failedFile;
        QString reason;
        qint64 snapshotBytes = 0;
        // The new log, open, holding the records between logStart and logCopiedTo.
        int tailFd = -1;
        QString tailPath;
        qint64 logCopiedTo = 0;
    };

    ReceiptCompaction() = default;
    ~ReceiptCompaction();
    ReceiptCompaction(const ReceiptCompaction&) = delete;
    ReceiptCompaction& operator=(const ReceiptCompaction&) = delete;

    static Result run(const Request& request);

    // `finished` is called on the compaction's thread once the result is ready.
    void start(Request request, std::function<void()> finished);
    bool isRunning() const { return m_thread.joinable(); }
    bool isFinished() const { return m_finished.load(std::memory_order_acquire); }
    // Waits for the thread and hands over its result.
    Result wait();

private:
    std::thread m_thread;
    std::atomic<bool> m_finished { false };
    Result m_result;
};
