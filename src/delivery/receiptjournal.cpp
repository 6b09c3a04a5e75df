#include "delivery/receiptjournal.h"

#include "config/privatefiles.h"
#include "delivery/journalfiles.h"
#include "delivery/receiptcompaction.h"
#include "delivery/receiptjsonreader.h"
#include "delivery/receiptstore.h"
#include "diagnostics/log.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QObject>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qint64 readChunkBytes = 64 * 1024;

QString cannotWrite(int error)
{
    return QStringLiteral("无法写入：") + JournalFiles::errorText(error);
}

qint64 fileSize(int fd)
{
    struct stat info { };
    return ::fstat(fd, &info) == 0 ? qint64(info.st_size) : 0;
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

void ReceiptJournal::fail(const QString& file, const QString& reason)
{
    m_ready = false;
    if (m_problem)
        return;
    m_problem = Problem { file, reason };
    Log(QStringLiteral("[TextInput] 送达记录不可用：%1（%2），带消息 ID 的文字将被拒绝；"
                       "运行 tessory --reset-receipts 可另起新的记录，原文件会保留")
            .arg(file, reason));
    if (m_onProblemChanged)
        m_onProblemChanged();
}

void ReceiptJournal::load()
{
    errno = 0;
    if (!PrivateFiles::makeDirectory(m_directory)) {
        fail(m_directory, QStringLiteral("无法创建文件夹：") + JournalFiles::errorText(errno ? errno : ENOTDIR));
        return;
    }
    JournalFiles::removeStaleTemporaries(
        m_directory, { QFileInfo(m_path).fileName(), QFileInfo(m_logPath).fileName() });
    auto store = std::make_unique<ReceiptStore>();
    if (!loadSnapshot(*store) || !replayLog(*store))
        return;
    m_store = std::move(store);
    openLog();
}

bool ReceiptJournal::loadSnapshot(ReceiptStore& store)
{
    const int fd = PrivateFiles::openFile(m_path, O_RDONLY);
    if (fd < 0) {
        if (errno == ENOENT)
            return true;
        fail(m_path, QStringLiteral("无法读取：") + JournalFiles::errorText(errno));
        return false;
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        fail(m_path, QStringLiteral("无法读取：") + file.errorString());
        return false;
    }
    m_snapshotSize = file.size();
    ReceiptJsonReader reader(file);
    const bool read = reader.readSnapshot([&](const QString& id, const ReceiptDigest& digest, bool delivered) {
        store.set(ReceiptJson::escaped(id), digest, delivered);
    });
    if (file.error() != QFileDevice::NoError) {
        fail(m_path, QStringLiteral("无法读取：") + file.errorString());
        return false;
    }
    if (!read) {
        fail(m_path, QStringLiteral("文件已损坏"));
        return false;
    }
    return true;
}

bool ReceiptJournal::replayLog(ReceiptStore& store)
{
    const int fd = PrivateFiles::openFile(m_logPath, O_RDWR);
    if (fd < 0) {
        if (errno == ENOENT)
            return true;
        fail(m_logPath, QStringLiteral("无法读取：") + JournalFiles::errorText(errno));
        return false;
    }
    // A record that does not decode is forgiven only as the last one: a crash in the middle of an append.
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
            fail(m_logPath, QStringLiteral("无法读取：") + JournalFiles::errorText(error));
            return false;
        }
        if (n == 0)
            break;
        pending.append(chunk.constData(), n);
        qsizetype lineStart = 0;
        for (qsizetype newline = pending.indexOf('\n'); newline >= 0; newline = pending.indexOf('\n', lineStart)) {
            const QByteArrayView line(pending.constData() + lineStart, newline - lineStart);
            ++lineNumber;
            if (!line.trimmed().isEmpty()) {
                if (badLineStart) {
                    corrupt = true;
                    break;
                }
                if (const auto record = ReceiptJsonReader(line).readRecord()) {
                    store.set(ReceiptJson::escaped(record->id), record->digest, record->delivered);
                } else {
                    badLineStart = offset + lineStart;
                    badLineNumber = lineNumber;
                }
            }
            lineStart = newline + 1;
        }
        if (corrupt)
            break;
        offset += lineStart;
        pending.remove(0, lineStart);
    }
    if (corrupt) {
        ::close(fd);
        fail(m_logPath, QStringLiteral("文件已损坏（第 %1 行）").arg(badLineNumber));
        return false;
    }
    const qint64 keep = badLineStart.value_or(offset);
    const qint64 size = offset + pending.size();
    bool cut = true;
    if (keep < size) {
        cut = ::ftruncate(fd, keep) == 0 && ::fdatasync(fd) == 0;
        if (cut)
            Log(QStringLiteral("[TextInput] 送达记录日志的最后一条记录不完整（上次退出时正在写入），已截去 %1 字节")
                    .arg(size - keep));
    }
    const int error = errno;
    ::close(fd);
    if (!cut)
        fail(m_logPath, cannotWrite(error));
    return cut;
}

bool ReceiptJournal::openLog()
{
    const bool existed = QFileInfo::exists(m_logPath);
    m_logFd = PrivateFiles::openFile(m_logPath, O_RDWR | O_APPEND | O_CREAT);
    if (m_logFd < 0 || (!existed && !JournalFiles::syncDirectory(m_directory))) {
        fail(m_logFd < 0 ? m_logPath : m_directory, cannotWrite(errno));
        return false;
    }
    m_logSize = fileSize(m_logFd);
    return true;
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
    m_store->set(key, digest, delivered);
    return append(key, digest, delivered);
}

bool ReceiptJournal::append(QByteArrayView key, const ReceiptDigest& digest, bool delivered)
{
    if (!m_ready || m_closed || m_logFd < 0)
        return false;
    if (m_compaction->isFinished())
        finishCompaction();
    if (!m_ready)
        return false;
    const QByteArray line = ReceiptJson::record(key, digest, delivered);
    if (!JournalFiles::writeAll(m_logFd, line.constData(), line.size())) {
        const int error = errno;
        // A half-written record must not end up in the middle of the log.
        if (::ftruncate(m_logFd, m_logSize) != 0)
            ::close(std::exchange(m_logFd, -1));
        fail(m_logPath, cannotWrite(error));
        return false;
    }
    if (::fdatasync(m_logFd) != 0) {
        fail(m_logPath, cannotWrite(errno));
        return false;
    }
    m_logSize += line.size();
    maybeCompact();
    return true;
}

void ReceiptJournal::maybeCompact()
{
    if (m_compaction->isRunning() || m_logSize <= std::max(m_snapshotSize, m_tuning.minimumCompactionBytes))
        return;
    m_compactionLogStart = m_logSize;
    QObject* context = m_context.get();
    m_compaction->start({ m_store->view(), m_path, m_logPath, m_logSize }, [this, context] {
        QMetaObject::invokeMethod(
            context, [this] { finishCompaction(); }, Qt::QueuedConnection);
    });
}

void ReceiptJournal::discardCompaction()
{
    if (!m_compaction->isRunning())
        return;
    const ReceiptCompaction::Result result = m_compaction->wait();
    if (result.tailFd >= 0) {
        ::close(result.tailFd);
        ::unlink(QFile::encodeName(result.tailPath).constData());
    }
}

void ReceiptJournal::finishCompaction()
{
    if (!m_compaction->isRunning())
        return;
    if (!m_ready || m_logFd < 0)
        return discardCompaction();
    ReceiptCompaction::Result result = m_compaction->wait();
    if (!result.ok)
        return fail(result.failedFile, QStringLiteral("无法写入：") + result.reason);
    m_snapshotSize = result.snapshotBytes;

    // The snapshot now holds everything up to where the compaction began; the new log starts there. Records that
    // arrived while it ran are copied over before the new log takes the old one's name.
    const auto abandon = [&](const QString& file, int error) {
        ::close(result.tailFd);
        ::unlink(QFile::encodeName(result.tailPath).constData());
        fail(file, cannotWrite(error));
    };
    QByteArray late(m_logSize - result.logCopiedTo, Qt::Uninitialized);
    if (!late.isEmpty()) {
        if (::pread(m_logFd, late.data(), size_t(late.size()), result.logCopiedTo) != late.size())
            return abandon(m_logPath, errno ? errno : EIO);
        if (!JournalFiles::writeAll(result.tailFd, late.constData(), late.size()) || ::fdatasync(result.tailFd) != 0)
            return abandon(result.tailPath, errno);
    }
    if (::rename(QFile::encodeName(result.tailPath).constData(), QFile::encodeName(m_logPath).constData()) != 0)
        return abandon(m_logPath, errno);
    const int flags = ::fcntl(result.tailFd, F_GETFL);
    ::fcntl(result.tailFd, F_SETFL, flags | O_APPEND);
    ::close(std::exchange(m_logFd, result.tailFd));
    m_logSize = fileSize(m_logFd);
    if (!JournalFiles::syncDirectory(m_directory))
        fail(m_directory, cannotWrite(errno));
}

void ReceiptJournal::close()
{
    if (m_closed)
        return;
    finishCompaction();
    m_closed = true;
    if (m_logFd < 0)
        return;
    if (m_ready && m_logSize > 0) {
        const ReceiptCompaction::Result result = ReceiptCompaction::run({ m_store->view(), m_path, m_logPath, -1 });
        if (!result.ok) {
            fail(result.failedFile, QStringLiteral("无法写入：") + result.reason);
            ::close(std::exchange(m_logFd, -1));
            return;
        }
    }
    ::close(std::exchange(m_logFd, -1));
    if (m_ready) {
        ::unlink(QFile::encodeName(m_logPath).constData());
        JournalFiles::syncDirectory(m_directory);
    }
}

ReceiptJournal::ResetOutcome ReceiptJournal::reset()
{
    if (m_ready)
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
            m_problem.reset();
            fail(file, QStringLiteral("无法移开：") + JournalFiles::errorText(error));
            return ResetOutcome::Failed;
        }
        moved.append(aside);
    }
    const std::optional<Problem> previous = std::exchange(m_problem, std::nullopt);
    m_ready = true;
    m_closed = false;
    m_snapshotSize = 0;
    errno = 0;
    if (!PrivateFiles::makeDirectory(m_directory)) {
        fail(m_directory, QStringLiteral("无法创建文件夹：") + JournalFiles::errorText(errno ? errno : ENOTDIR));
        return ResetOutcome::Failed;
    }
    if (m_store->size() > 0) {
        const ReceiptCompaction::Result result = ReceiptCompaction::run({ m_store->view(), m_path, m_logPath, -1 });
        if (!result.ok) {
            fail(result.failedFile, QStringLiteral("无法写入：") + result.reason);
            return ResetOutcome::Failed;
        }
        m_snapshotSize = result.snapshotBytes;
    }
    if (!openLog())
        return ResetOutcome::Failed;
    Log(QStringLiteral("[TextInput] 已开始新的送达记录：%1；原文件保留为 %2")
            .arg(m_path, moved.isEmpty() ? QStringLiteral("（无）") : moved.join(QStringLiteral("、"))));
    if (previous && m_onProblemChanged)
        m_onProblemChanged();
    return ResetOutcome::Reset;
}

QString ReceiptJournal::signature(
    const QString& text, const std::optional<QString>& modeName, const std::optional<TextOptions>& options)
{
    // Fed piece by piece rather than joined first: a text of a mebibyte is copied once, into UTF-8, not three times.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(text.toUtf8());
    hash.addData(QByteArrayView("\0", 1));
    hash.addData(modeName.value_or(QStringLiteral("keyboard")).toUtf8());
    hash.addData(QByteArrayView("\0", 1));
    hash.addData(TextOptions::isOn(options, &TextOptions::autoNewline) ? "true" : "false");
    hash.addData(TextOptions::isOn(options, &TextOptions::paragraphSpace) ? "true" : "false");
    if (TextOptions::isOn(options, &TextOptions::pressEnter))
        hash.addData(QByteArrayView("\0pressEnter", 11));
    return QString::fromLatin1(hash.result().toHex());
}
