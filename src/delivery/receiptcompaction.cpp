/*
 * Rewrites the receipts journal in compact form: the entries of a view go into a new snapshot that
 * replaces the old one by rename, then the log's records from a given offset are copied into a
 * temporary file. run does this in order, so the snapshot is on disk before the tail is begun;
 * start runs it on its own thread, and wait joins that thread and hands over the result, including
 * the tail's open descriptor.
 */
#include "delivery/receiptcompaction.h"

#include "config/privatefiles.h"
#include "delivery/journalfiles.h"

#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr qsizetype flushBytes = 256 * 1024;

ReceiptCompaction::Result failure(const QString& file, int error)
{
    ReceiptCompaction::Result result;
    result.failedFile = file;
    result.reason = JournalFiles::errorText(error);
    return result;
}

// The snapshot in the format it has always had: {"id":{"signature":"…","delivered":true},…}
bool writeSnapshot(int fd, const ReceiptStore::View& view, qint64* bytes)
{
    QByteArray buffer;
    // The size is tested after an entry is added, so the buffer may pass flushBytes by one entry;
    // the extra 4096 leaves room for that.
    buffer.reserve(flushBytes + 4096);
    buffer += '{';
    *bytes = 0;
    for (size_t i = 0; i < view.count; ++i) {
        const ReceiptStore::Entry& entry = view.at(i);
        if (i > 0)
            buffer += ',';
        // The key is written as it is, with no escaping, so it must already be valid inside a JSON
        // string.
        buffer += '"';
        buffer += entry.keyView();
        buffer += "\":{\"signature\":\"";
        ReceiptJson::appendHex(buffer, entry.digest);
        buffer
            += entry.delivered.load(std::memory_order_relaxed) ? "\",\"delivered\":true}" : "\",\"delivered\":false}";
        // *bytes is the file offset of this piece until the sync is done: a first piece of 262,200
        // bytes is synced at offset 0, the next at 262,200.
        if (buffer.size() >= flushBytes) {
            if (!JournalFiles::writeAll(fd, buffer.constData(), buffer.size()))
                return false;
            // Written back piece by piece: one large flush at the end would hold up the fdatasync of every text
            // that arrives meanwhile on the same file system.
            ::sync_file_range(fd, *bytes, buffer.size(),
                SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
            *bytes += buffer.size();
            buffer.clear();
        }
    }
    // A view without entries gives "{}" and a size of 2.
    buffer += '}';
    *bytes += buffer.size();
    return JournalFiles::writeAll(fd, buffer.constData(), buffer.size());
}

// Copies the complete records of the log from `start` on; returns where the copy stopped.
bool copyLogTail(int from, int to, qint64 start, qint64* copiedTo)
{
    QByteArray chunk(flushBytes, Qt::Uninitialized);
    qint64 offset = start;
    qint64 lastRecordEnd = start;
    QByteArray pending;
    for (;;) {
        const ssize_t n = ::pread(from, chunk.data(), size_t(chunk.size()), offset);
        if (n < 0) {
            // Interrupted before reading anything: the offset has not moved, so the same read is
            // repeated.
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            break;
        offset += n;
        pending.append(chunk.constData(), n);
        // With "a\nb\nc" pending, the last newline is at 3: four bytes are written and "c" waits
        // for the next chunk. A record longer than a chunk gathers here until its newline comes.
        const qsizetype newline = pending.lastIndexOf('\n');
        if (newline < 0)
            continue;
        if (!JournalFiles::writeAll(to, pending.constData(), newline + 1))
            return false;
        lastRecordEnd += newline + 1;
        pending.remove(0, newline + 1);
    }
    *copiedTo = lastRecordEnd;
    return true;
}

} // namespace

ReceiptCompaction::~ReceiptCompaction()
{
    // Still joinable means nobody took the result. The thread has to be joined before its object
    // goes, and a finished tail is closed and removed because it has no other owner.
    if (m_thread.joinable()) {
        const Result result = wait();
        if (result.tailFd >= 0) {
            ::close(result.tailFd);
            ::unlink(QFile::encodeName(result.tailPath).constData());
        }
    }
}

ReceiptCompaction::Result ReceiptCompaction::run(const Request& request)
{
    const QString directory = QFileInfo(request.snapshotPath).absolutePath();
    QString temporary;
    const int fd = JournalFiles::createTemporary(request.snapshotPath, &temporary);
    if (fd < 0)
        return failure(request.snapshotPath, errno);
    qint64 bytes = 0;
    // Flushed before the rename, or a crash could leave the snapshot's name on incomplete
    // contents.
    const bool written = writeSnapshot(fd, request.view, &bytes) && ::fsync(fd) == 0;
    // Saved now, because close may overwrite errno.
    const int writeError = errno;
    ::close(fd);
    if (!written
        || ::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(request.snapshotPath).constData())
            != 0) {
        const int error = written ? errno : writeError;
        ::unlink(QFile::encodeName(temporary).constData());
        return failure(request.snapshotPath, error);
    }
    // Makes the rename itself durable. A failure from here on is reported although the new
    // snapshot is already in place.
    if (!JournalFiles::syncDirectory(directory))
        return failure(directory, errno);

    Result result;
    result.ok = true;
    result.snapshotBytes = bytes;
    // A negative logStart asks for the snapshot alone.
    if (request.logStart < 0)
        return result;

    const int log = PrivateFiles::openFile(request.logPath, O_RDONLY);
    if (log < 0)
        return failure(request.logPath, errno);
    const int tail = JournalFiles::createTemporary(request.logPath, &result.tailPath);
    if (tail < 0) {
        const int error = errno;
        ::close(log);
        return failure(request.logPath, error);
    }
    const bool copied = copyLogTail(log, tail, request.logStart, &result.logCopiedTo) && ::fdatasync(tail) == 0;
    const int copyError = errno;
    ::close(log);
    if (!copied) {
        ::close(tail);
        ::unlink(QFile::encodeName(result.tailPath).constData());
        return failure(request.logPath, copyError);
    }
    // The descriptor and the temporary file now belong to whoever takes the result; logCopiedTo
    // tells where in the old log the copy ended.
    result.tailFd = tail;
    return result;
}

void ReceiptCompaction::start(Request request, std::function<void()> finished)
{
    // An earlier run must have been waited for: assigning to a thread that is still joinable
    // terminates the program.
    m_finished.store(false, std::memory_order_relaxed);
    m_thread = std::thread([this, request = std::move(request), finished = std::move(finished)] {
        m_result = run(request);
        // Stored after m_result with release order, so an acquiring reader that sees true also
        // sees the result. The callback runs on this thread and must not call wait(), which would
        // join the thread to itself.
        m_finished.store(true, std::memory_order_release);
        if (finished)
            finished();
    });
}

ReceiptCompaction::Result ReceiptCompaction::wait()
{
    if (m_thread.joinable())
        m_thread.join();
    // Leaves an empty result behind, so the tail's descriptor is handed out once.
    return std::exchange(m_result, Result {});
}
