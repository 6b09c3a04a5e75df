/*
 * Rebuilds a ReceiptStore from a snapshot file and then a log with one JSON record a line. A
 * missing file counts as empty, and a snapshot that fails ends the load before the log is opened.
 * A broken end of the log is cut off the file itself, while a bad line with another record line
 * after it makes the log unreadable. The store is filled during reading, so after a failed result
 * it may hold part of the journal.
 */
#include "delivery/journalloader.h"

#include "config/privatefiles.h"
#include "delivery/journalfiles.h"
#include "delivery/receiptjsonreader.h"
#include "delivery/receiptstore.h"
#include "diagnostics/log.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

namespace {

constexpr qint64 readChunkBytes = 64 * 1024;

JournalLoader::Result unreadable(const QString& file, const QString& reason)
{
    JournalLoader::Result result;
    result.unreadable = true;
    result.failedFile = file;
    result.reason = reason;
    return result;
}

QString cannotRead(int error)
{
    return QStringLiteral("无法读取：") + JournalFiles::errorText(error);
}

// Opens one of the journal's files: a descriptor, or the result to return at once (an empty journal when the file
// is not there yet, or the reason it cannot be read).
std::optional<JournalLoader::Result> openJournalFile(const QString& path, int flags, int& fd)
{
    fd = PrivateFiles::openFile(path, flags);
    if (fd >= 0)
        return std::nullopt;
    // Neither caller passes O_CREAT, so a file that does not exist ends here and is not created.
    if (errno == ENOENT) {
        JournalLoader::Result empty;
        empty.ok = true;
        return empty;
    }
    return unreadable(path, cannotRead(errno));
}

JournalLoader::Result loadSnapshot(const QString& path, ReceiptStore& store)
{
    int fd = -1;
    if (std::optional<JournalLoader::Result> early = openJournalFile(path, O_RDONLY, fd))
        return *early;
    QFile file;
    // On success the QFile owns the descriptor and closes it on every return below; on failure it
    // is still ours to close.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return unreadable(path, QStringLiteral("无法读取：") + file.errorString());
    }
    const qint64 size = file.size();
    ReceiptJsonReader reader(file);
    const bool read = reader.readSnapshot([&](const QString& id, const ReceiptDigest& digest, bool delivered) {
        // The id is stored in its escaped form here and in replayLog, so both must use the same
        // form for a receipt to be found under one key.
        store.set(ReceiptJson::escaped(id), digest, delivered);
    });
    // Checked before the parse result, since a failed read can also stop the parser and would then
    // be reported as damage.
    if (file.error() != QFileDevice::NoError)
        return unreadable(path, QStringLiteral("无法读取：") + file.errorString());
    if (!read)
        return unreadable(path, QStringLiteral("文件已损坏"));
    JournalLoader::Result result;
    result.ok = true;
    result.snapshotBytes = size;
    return result;
}

JournalLoader::Result replayLog(const QString& path, ReceiptStore& store)
{
    // Opened for writing too, because ftruncate below needs it.
    int fd = -1;
    if (std::optional<JournalLoader::Result> early = openJournalFile(path, O_RDWR, fd))
        return *early;
    // The file position of the first byte in pending. It moves on only by whole lines, so a line
    // split between two chunks waits in pending for its rest.
    qint64 offset = 0;
    qint64 lineNumber = 0;
    std::optional<qint64> badLineStart;
    qint64 badLineNumber = 0;
    QByteArray pending;
    QByteArray chunk(readChunkBytes, Qt::Uninitialized);
    bool corrupt = false;
    for (;;) {
        const ssize_t n = ::read(fd, chunk.data(), size_t(chunk.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            return unreadable(path, cannotRead(error));
        }
        if (n == 0)
            break;
        pending.append(chunk.constData(), n);
        qsizetype lineStart = 0;
        for (qsizetype newline = pending.indexOf('\n'); newline >= 0; newline = pending.indexOf('\n', lineStart)) {
            const QByteArrayView line(pending.constData() + lineStart, newline - lineStart);
            ++lineNumber;
            if (!line.trimmed().isEmpty()) {
                // One bad line may be a write that was cut short at the end of the log. Another
                // line with content after it shows that the damage is not at the end, so nothing
                // is truncated.
                if (badLineStart) {
                    corrupt = true;
                    break;
                }
                if (const auto record = ReceiptJsonReader(line).readRecord()) {
                    store.set(ReceiptJson::escaped(record->id), record->digest, record->delivered);
                } else {
                    // Position in the file, not in the buffer: with offset 65000 and lineStart 120
                    // the bad line starts at 65120.
                    badLineStart = offset + lineStart;
                    badLineNumber = lineNumber;
                }
            }
            lineStart = newline + 1;
        }
        if (corrupt)
            break;
        offset += lineStart;
        // Done only after the line loop, because line is a view into pending.
        pending.remove(0, lineStart);
    }
    if (corrupt) {
        ::close(fd);
        return unreadable(path, QStringLiteral("文件已损坏（第 %1 行）").arg(badLineNumber));
    }
    // A record counts only with its newline, so what is left in pending is dropped unparsed. With
    // offset 300 and 20 bytes pending, 300 of 320 bytes are kept; if a bad line started at 250,
    // only 250 are.
    const qint64 keep = badLineStart.value_or(offset);
    const qint64 size = offset + pending.size();
    if (keep < size) {
        // The cut must reach the disk before the load succeeds; otherwise records appended later
        // could follow the broken piece.
        if (::ftruncate(fd, keep) != 0 || ::fdatasync(fd) != 0) {
            const int error = errno;
            ::close(fd);
            // unreadable is not set here: the log was read, but could not be repaired.
            JournalLoader::Result result;
            result.failedFile = path;
            result.reason = QStringLiteral("无法写入：") + JournalFiles::errorText(error);
            return result;
        }
        Log(QStringLiteral("[TextInput] 送达记录日志的最后一条记录不完整（上次退出时正在写入），已截去 %1 字节")
                .arg(size - keep));
    }
    ::close(fd);
    JournalLoader::Result result;
    result.ok = true;
    return result;
}

} // namespace

JournalLoader::Result JournalLoader::load(const QString& snapshotPath, const QString& logPath, ReceiptStore& store)
{
    const Result snapshot = loadSnapshot(snapshotPath, store);
    if (!snapshot.ok)
        return snapshot;
    Result log = replayLog(logPath, store);
    // replayLog knows nothing of the snapshot, so its size is carried over even when the log
    // failed.
    log.snapshotBytes = snapshot.snapshotBytes;
    return log;
}
