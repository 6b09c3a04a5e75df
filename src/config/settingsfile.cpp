/*
 * Reads a settings file into a Contents value and moves an unwanted one out of the way. read opens
 * the path first and then judges the open descriptor, so the file that was checked is also the
 * file that is read. A path that does not exist comes back as Missing, and other failures as
 * Unusable with a text for the user. moveAside works on the name alone and opens nothing; the
 * caller decides when it is needed.
 */
#include "config/settingsfile.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace SettingsFile {

namespace {

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Called only for modes that are not regular files. fstat has already followed a link, so the kind
// named is that of the link's target.
QString kindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("文件夹");
    if (S_ISFIFO(mode))
        return QStringLiteral("命名管道");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("设备");
    if (S_ISSOCK(mode))
        return QStringLiteral("套接字");
    return QStringLiteral("特殊文件");
}

Contents unusable(const QString& problem)
{
    return { Contents::Status::Unusable, {}, problem };
}

QString tooLarge(qint64 limit)
{
    return QStringLiteral("文件超过 %1 KB").arg(limit / 1024);
}

} // namespace

Contents read(const QString& path, qint64 limit)
{
    // Non-blocking, so that opening a FIFO without a writer returns at once instead of waiting for one.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        // Copied at once, because the string work that follows may change errno.
        const int error = errno;
        if (error == ENOENT)
            return {};
        return unusable(QStringLiteral("无法打开：") + errorText(error));
    }
    struct stat info { };
    Contents contents;
    if (::fstat(fd, &info) != 0) {
        contents = unusable(QStringLiteral("无法读取：") + errorText(errno));
    } else if (!S_ISREG(info.st_mode)) {
        contents = unusable(QStringLiteral("不是普通文件（") + kindOf(info.st_mode) + QStringLiteral("）"));
    } else if (info.st_size > limit) {
        // The limit itself is allowed: with the default, 1048576 bytes are read and 1048577 are
        // refused.
        contents = unusable(tooLarge(limit));
    } else {
        // Read until the end, or one byte past the limit for a file that grew since fstat.
        QByteArray bytes;
        bytes.reserve(qsizetype(info.st_size) + 1);
        char chunk[16384];
        bool failed = false;
        // A file of exactly limit bytes gets one more read, which returns 0 and ends the loop. One
        // that keeps growing stops the loop as soon as it is past the limit, with at most limit +
        // 16384 bytes held.
        while (bytes.size() <= limit) {
            const ssize_t got = ::read(fd, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                contents = unusable(QStringLiteral("无法读取：") + errorText(errno));
                failed = true;
                break;
            }
            if (got == 0)
                break;
            bytes.append(chunk, qsizetype(got));
        }
        if (!failed)
            contents
                = bytes.size() > limit ? unusable(tooLarge(limit)) : Contents { Contents::Status::Read, bytes, {} };
    }
    ::close(fd);
    return contents;
}

// *error is written only when the rename fails for a reason other than a missing file. Pass in an
// empty string, so that an empty result with an empty error means nothing was there.
QString moveAside(const QString& path, QString* error)
{
    const QString base
        = path + QStringLiteral(".broken-") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = base;
    // exists() follows links and is false for a dangling one, so links are checked as well; rename
    // would replace it. The names tried are base, base-2, base-3 and so on.
    for (int n = 2; QFileInfo(target).exists() || QFileInfo(target).isSymLink(); ++n)
        target = base + u'-' + QString::number(n);
    if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(target).constData()) != 0) {
        // Gone meanwhile: nothing left to keep.
        if (error && errno != ENOENT)
            *error = errorText(errno);
        return {};
    }
    return target;
}

} // namespace SettingsFile
