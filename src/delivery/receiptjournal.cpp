/*
 * Keeps delivery receipts in memory and makes them durable in a snapshot and a log of later
 * changes. A change goes through store or setDelivered into append, which first loads or reopens
 * the files if need be, writes and syncs one record, and may then start a compaction on another
 * thread. Its result is taken up by finishCompaction on the journal's own thread, and only there
 * is the log swapped. m_logSize marks the end of the last whole record, to which failed appends
 * are cut back. Of the failures held in m_problem, only reset lifts an unreadable one.
 */
#include "delivery/receiptjournal.h"

#include "config/privatefiles.h"
#include "delivery/journalfiles.h"
#include "delivery/journalloader.h"
#include "delivery/receiptcompaction.h"
#include "delivery/receiptstore.h"
#include "diagnostics/log.h"
#include "platform/sha256.h"

#include <QFile>
#include <QFileInfo>
#include <QObject>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString cannotWrite(int error)
{
    return QStringLiteral("无法写入：") + JournalFiles::errorText(error);
}

qint64 fileSize(int fd)
{
    struct stat info { };
    return ::fstat(fd, &info) == 0 ? qint64(info.st_size) : -1;
}

} // namespace

ReceiptJournal::ReceiptJournal(const QString& path)
    : ReceiptJournal(path, Tuning {})
{
}

ReceiptJournal::ReceiptJournal(const QString& path, Tuning tuning)
    : m_path(path)
    , m_tuning(tuning)
    , m_logPath(logPathFor(path))
    , m_directory(QFileInfo(path).absolutePath())
    , m_store(std::make_unique<ReceiptStore>())
    , m_compaction(std::make_unique<ReceiptCompaction>())
    , m_context(std::make_unique<QObject>())
{
    load();
}

ReceiptJournal::~ReceiptJournal()
{
    close();
}

QString ReceiptJournal::logPathFor(const QString& snapshotPath)
{
    QString path = snapshotPath;
    if (path.endsWith(QLatin1String(".json")))
        path.chop(5);
    return path + QStringLiteral(".log");
}

void ReceiptJournal::report(const Problem& problem)
{
    // Only a change of kind counts: ten failed writes in a row give one log line and one callback,
    // while a journal found unreadable after a failed write is reported anew.
    const bool changed = !m_problem || m_problem->unreadable != problem.unreadable;
    if (!changed)
        return;
    m_problem = problem;
    if (problem.unreadable)
        Log(QStringLiteral("[TextInput] 送达记录不可用：%1（%2），带消息 ID 的文字将被拒绝；"
                           "运行 tessory --reset-receipts 可另起新的记录，原文件会保留")
                .arg(problem.file, problem.reason));
    else
        Log(QStringLiteral("[TextInput] 送达记录无法写入：%1（%2），带消息 ID 的文字将被拒绝；下一条文字会再试")
                .arg(problem.file, problem.reason));
    if (m_onProblemChanged)
        m_onProblemChanged();
}

void ReceiptJournal::failToRead(const QString& file, const QString& reason)
{
    report(Problem { file, reason, true });
}

void ReceiptJournal::failToWrite(const QString& file, const QString& reason)
{
    // A journal that cannot be read stays that way; writing does not come into it.
    if (!m_problem || !m_problem->unreadable)
        report(Problem { file, reason, false });
}

bool ReceiptJournal::load()
{
    errno = 0;
    if (!PrivateFiles::makeDirectory(m_directory)) {
        failToWrite(m_directory, QStringLiteral("无法创建文件夹：") + JournalFiles::errorText(errno ? errno : ENOTDIR));
        return false;
    }
    // No compaction of this journal can be under way here, since one starts only after an append
    // and appends need a finished load.
    JournalFiles::removeStaleTemporaries(
        m_directory, { QFileInfo(m_path).fileName(), QFileInfo(m_logPath).fileName() });
    // Filled apart from m_store, so that a load failing halfway leaves the receipts in memory as
    // they were. m_loaded then stays false, and unless the files are unreadable the next append
    // loads again.
    auto store = std::make_unique<ReceiptStore>();
    const JournalLoader::Result loaded = JournalLoader::load(m_path, m_logPath, *store);
    if (!loaded.ok) {
        if (loaded.unreadable)
            failToRead(loaded.failedFile, loaded.reason);
        else
            failToWrite(loaded.failedFile, loaded.reason);
        return false;
    }
    // Receipts taken while the files could not be read yet (refused ones) are kept beside what the files hold.
    const ReceiptStore::View earlier = m_store->view();
    for (size_t i = 0; i < earlier.count; ++i) {
        const ReceiptStore::Entry& entry = earlier.at(i);
        // For an id known to both, the files win over memory. Receipts added here are not appended
        // to the log; they reach the disk with the next snapshot.
        if (!store->find(entry.keyView()))
            store->set(entry.keyView(), entry.digest, entry.delivered.load(std::memory_order_relaxed));
    }
    m_store = std::move(store);
    m_snapshotSize = loaded.snapshotBytes;
    m_loaded = true;
    return openLog();
}

bool ReceiptJournal::openLog()
{
    // Asked before O_CREAT makes the file: a newly made log needs its folder synced, or a crash
    // could lose the name and the records with it.
    const bool existed = QFileInfo::exists(m_logPath);
    m_logFd = PrivateFiles::openFile(m_logPath, O_RDWR | O_APPEND | O_CREAT);
    if (m_logFd < 0 || (!existed && !JournalFiles::syncDirectory(m_directory))) {
        failToWrite(m_logFd < 0 ? m_logPath : m_directory, cannotWrite(errno));
        if (m_logFd >= 0)
            ::close(std::exchange(m_logFd, -1));
        return false;
    }
    // With m_logSize at 1000 and a file of 1060 bytes, the 60 left by a failed append are cut off.
    // A file of 900 has lost records already reported as written, which no cut can restore, so it
    // is refused.
    const qint64 size = fileSize(m_logFd);
    // Reopened after a failed append: whatever that left past the last whole record goes.
    if (m_logSizeKnown && size != m_logSize
        && (size < m_logSize || ::ftruncate(m_logFd, m_logSize) != 0 || ::fdatasync(m_logFd) != 0)) {
        failToWrite(m_logPath, size < m_logSize ? QStringLiteral("文件比已写入的记录短") : cannotWrite(errno));
        ::close(std::exchange(m_logFd, -1));
        return false;
    }
    m_logSize = m_logSizeKnown ? m_logSize : size;
    m_logSizeKnown = true;
    return true;
}

bool ReceiptJournal::readyToAppend()
{
    if (m_closed || (m_problem && m_problem->unreadable))
        return false;
    if (!m_loaded && !load())
        return false;
    if (m_logFd < 0 && !openLog())
        return false;
    // Done before the record is written, so that it goes straight into the new log. The call
    // queued for the same compaction later finds nothing running and returns.
    if (m_compaction->isFinished())
        finishCompaction();
    return m_logFd >= 0;
}

std::optional<ReceiptJournal::Receipt> ReceiptJournal::find(const QString& messageId) const
{
    const ReceiptStore::Entry* entry = m_store->find(ReceiptJson::escaped(messageId));
    if (!entry)
        return std::nullopt;
    QByteArray hex;
    ReceiptJson::appendHex(hex, entry->digest);
    return Receipt { QString::fromLatin1(hex), entry->delivered.load(std::memory_order_relaxed) };
}

bool ReceiptJournal::store(const QString& messageId, const Receipt& receipt)
{
    const std::optional<ReceiptDigest> digest = ReceiptJson::digestFromHex(QStringView(receipt.signature));
    if (!digest)
        return false;
    const QByteArray key = ReceiptJson::escaped(messageId);
    m_store->set(key, *digest, receipt.delivered);
    return append(key, *digest, receipt.delivered);
}

bool ReceiptJournal::setDelivered(const QString& messageId, bool delivered)
{
    const QByteArray key = ReceiptJson::escaped(messageId);
    const ReceiptStore::Entry* entry = m_store->find(key);
    if (!entry)
        return false;
    const ReceiptDigest digest = entry->digest;
    const bool before = entry->delivered.load(std::memory_order_relaxed);
    m_store->set(key, digest, delivered);
    if (append(key, digest, delivered))
        return true;
    m_store->set(key, digest, before);
    return false;
}

bool ReceiptJournal::append(QByteArrayView key, const ReceiptDigest& digest, bool delivered)
{
    if (!readyToAppend())
        return false;
    const QByteArray line = ReceiptJson::record(key, digest, delivered);
    const bool written = JournalFiles::writeAll(m_logFd, line.constData(), line.size()) && ::fdatasync(m_logFd) == 0;
    if (!written) {
        // Saved first, because a failing ftruncate would overwrite errno and hide the cause. If
        // the cut fails, the log is closed and openLog repeats the cut before the next append.
        const int error = errno;
        // Neither a half-written record nor one whose sync failed may stay: the next append would follow it.
        if (::ftruncate(m_logFd, m_logSize) != 0)
            ::close(std::exchange(m_logFd, -1));
        failToWrite(m_logPath, cannotWrite(error));
        return false;
    }
    m_logSize += line.size();
    if (m_problem) {
        const QString file = m_problem->file;
        m_problem.reset();
        Log(QStringLiteral("[TextInput] 送达记录已恢复写入：%1").arg(file));
        if (m_onProblemChanged)
            m_onProblemChanged();
    }
    maybeCompact();
    return true;
}

void ReceiptJournal::maybeCompact()
{
    // With a minimum of 64 KiB, a 10 KiB snapshot is rewritten once the log passes 64 KiB, a 200
    // KiB one once it passes 200 KiB, so the cost of rewriting stays in proportion to what was
    // appended.
    if (m_compaction->isRunning() || m_logSize <= std::max(m_snapshotSize, m_tuning.minimumCompactionBytes)
        || m_logSize < m_nextCompactionAt)
        return;
    m_compactionLogStart = m_logSize;
    QObject* context = m_context.get();
    // View and log size are taken together right after an append, so the view covers every record
    // before that offset. The outer lambda runs on the compaction's thread and must not touch the
    // journal; it only posts to m_context, on whose thread the swap is made.
    m_compaction->start({ m_store->view(), m_path, m_logPath, m_logSize }, [this, context] {
        QMetaObject::invokeMethod(
            context, [this] { finishCompaction(); }, Qt::QueuedConnection);
    });
}

void ReceiptJournal::discardCompaction()
{
    if (!m_compaction->isRunning())
        return;
    // Waited for although the result is unwanted: reset must not move the files aside while the
    // thread may still be writing, and the temporary log has to be closed and removed.
    const ReceiptCompaction::Result result = m_compaction->wait();
    if (result.tailFd >= 0) {
        ::close(result.tailFd);
        ::unlink(QFile::encodeName(result.tailPath).constData());
    }
}

// Leaves m_problem alone, so records are still accepted. After a failure at a log of 100 KiB
// beside a snapshot of 80 KiB, the next try comes at 180 KiB.
void ReceiptJournal::compactionFailed(const QString& file, const QString& reason)
{
    // The log still holds every record, so the journal goes on; the snapshot is tried again later, not at once,
    // since on a disk short of space each try would write it in vain.
    m_nextCompactionAt = m_logSize + std::max(m_snapshotSize, m_tuning.minimumCompactionBytes);
    Log(QStringLiteral("[TextInput] 送达记录整理未完成：%1（%2），记录仍完整，稍后再试").arg(file, reason));
}

void ReceiptJournal::finishCompaction()
{
    if (!m_compaction->isRunning())
        return;
    if (m_problem || m_logFd < 0)
        return discardCompaction();
    ReceiptCompaction::Result result = m_compaction->wait();
    if (!result.ok)
        return compactionFailed(result.failedFile, QStringLiteral("无法写入：") + result.reason);
    m_snapshotSize = result.snapshotBytes;

    // The snapshot now holds everything up to where the compaction began; the new log starts there. Records that
    // arrived while it ran are copied over before the new log takes the old one's name. Until then the old log
    // stays whole, and the new snapshot read with it gives the same receipts.
    const auto abandon = [&](const QString& file, int error) {
        ::close(result.tailFd);
        ::unlink(QFile::encodeName(result.tailPath).constData());
        compactionFailed(file, JournalFiles::errorText(error));
    };
    // Say the compaction began at 70000, its thread copied up to 70500 and appends have since
    // brought the log to 70800: 300 bytes are read from offset 70500, and the new log ends up with
    // 800.
    QByteArray late(m_logSize - result.logCopiedTo, Qt::Uninitialized);
    if (!late.isEmpty()) {
        if (::pread(m_logFd, late.data(), size_t(late.size()), result.logCopiedTo) != late.size())
            return abandon(m_logPath, errno ? errno : EIO);
        // Synced before the rename, or a crash could leave the log's name on a file that lacks
        // these records.
        if (!JournalFiles::writeAll(result.tailFd, late.constData(), late.size()) || ::fdatasync(result.tailFd) != 0)
            return abandon(result.tailPath, errno);
    }
    if (::rename(QFile::encodeName(result.tailPath).constData(), QFile::encodeName(m_logPath).constData()) != 0)
        return abandon(m_logPath, errno);
    // From now on this descriptor serves append, which may cut the file with ftruncate. Without
    // O_APPEND the next write would go to the old offset and leave a gap of zeros before the
    // record.
    const int flags = ::fcntl(result.tailFd, F_GETFL);
    ::fcntl(result.tailFd, F_SETFL, flags | O_APPEND);
    ::close(std::exchange(m_logFd, result.tailFd));
    m_logSize = fileSize(m_logFd);
    // Lost in a crash, the rename leaves the old log beside the new snapshot, which reads the same.
    if (!JournalFiles::syncDirectory(m_directory))
        compactionFailed(m_directory, JournalFiles::errorText(errno));
}

void ReceiptJournal::close()
{
    if (m_closed)
        return;
    // Waits for a running compaction, so that its thread and the run below never write the
    // snapshot at the same time.
    finishCompaction();
    m_closed = true;
    if (m_logFd < 0)
        return;
    // Folded into the snapshot only while it all got on disk; otherwise the log stays, to be read at the next start.
    if (!m_problem && m_logSize > 0) {
        const ReceiptCompaction::Result result = ReceiptCompaction::run({ m_store->view(), m_path, m_logPath, -1 });
        if (!result.ok) {
            failToWrite(result.failedFile, QStringLiteral("无法写入：") + result.reason);
            ::close(std::exchange(m_logFd, -1));
            return;
        }
    }
    ::close(std::exchange(m_logFd, -1));
    if (!m_problem) {
        ::unlink(QFile::encodeName(m_logPath).constData());
        JournalFiles::syncDirectory(m_directory);
    }
}

ReceiptJournal::ResetOutcome ReceiptJournal::reset()
{
    if (!m_problem || !m_problem->unreadable)
        return ResetOutcome::NotNeeded;
    discardCompaction();
    if (m_logFd >= 0)
        ::close(std::exchange(m_logFd, -1));
    const QDateTime now = QDateTime::currentDateTime();
    QStringList moved;
    for (const QString& file : { m_path, m_logPath }) {
        if (!QFileInfo::exists(file))
            continue;
        int error = 0;
        const QString aside = JournalFiles::moveAside(file, now, &error);
        if (aside.isEmpty()) {
            // Cleared first because report passes over a second problem of the same kind, and the
            // new file and reason would go unlogged.
            m_problem.reset();
            failToRead(file, QStringLiteral("无法移开：") + JournalFiles::errorText(error));
            return ResetOutcome::Failed;
        }
        moved.append(aside);
    }
    m_problem.reset();
    m_closed = false;
    // Set although nothing was read: the old files are out of the way, so no later append should
    // load them. With m_logSizeKnown cleared, openLog takes the new log's own size instead of
    // holding it to the old figure.
    m_loaded = true;
    m_snapshotSize = 0;
    m_logSize = 0;
    m_logSizeKnown = false;
    m_nextCompactionAt = 0;
    // From here on a failure is one of writing, which the next record tries again.
    errno = 0;
    if (!PrivateFiles::makeDirectory(m_directory)) {
        failToWrite(m_directory, QStringLiteral("无法创建文件夹：") + JournalFiles::errorText(errno ? errno : ENOTDIR));
        return ResetOutcome::Failed;
    }
    if (m_store->size() > 0) {
        const ReceiptCompaction::Result result = ReceiptCompaction::run({ m_store->view(), m_path, m_logPath, -1 });
        if (!result.ok) {
            failToWrite(result.failedFile, QStringLiteral("无法写入：") + result.reason);
            return ResetOutcome::Failed;
        }
        m_snapshotSize = result.snapshotBytes;
    }
    if (!openLog())
        return ResetOutcome::Failed;
    Log(QStringLiteral("[TextInput] 已开始新的送达记录：%1；原文件保留为 %2")
            .arg(m_path, moved.isEmpty() ? QStringLiteral("（无）") : moved.join(QStringLiteral("、"))));
    if (m_onProblemChanged)
        m_onProblemChanged();
    return ResetOutcome::Reset;
}

QString ReceiptJournal::signature(
    const QString& text, const std::optional<QString>& modeName, const std::optional<TextOptions>& options)
{
    // Fed piece by piece rather than joined first, and the text a slice at a time: a text of a mebibyte is never
    // copied whole.
    Sha256 hash;
    // The zero byte after each part keeps them apart: text "ab" with mode "c" feeds other bytes
    // than text "a" with mode "bc". Changing the order or spelling of the parts would stop stored
    // signatures from matching.
    hash.addUtf8(text);
    hash.addData(QByteArrayView("\0", 1));
    hash.addData(modeName.value_or(QStringLiteral("keyboard")).toUtf8());
    hash.addData(QByteArrayView("\0", 1));
    hash.addData(TextOptions::isOn(options, &TextOptions::autoNewline) ? "true" : "false");
    hash.addData(TextOptions::isOn(options, &TextOptions::paragraphSpace) ? "true" : "false");
    // Added only when on, so a text without it keeps the signature it would have if the option did
    // not exist. The length of 11 is given because the leading zero byte would end a plain C
    // string.
    if (TextOptions::isOn(options, &TextOptions::pressEnter))
        hash.addData(QByteArrayView("\0pressEnter", 11));
    return QString::fromLatin1(hash.result().toHex());
}
