/*
 * File steps for a journal that must survive an interrupted write: full writes, folder syncs,
 * temporary files and renaming aside. Failures come back through errno, or through *error in
 * moveAside, and errorText turns the number into words. createTemporary and removeStaleTemporaries
 * share one name pattern and must change together.
 */
#include "delivery/journalfiles.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace JournalFiles {

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// write may take only part of the data: if 60 of 100 bytes go out, the next call starts at byte 60
// with 40 left. After a false result some bytes may already be in the file.
bool writeAll(int fd, const char* data, qsizetype size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size_t(size));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

bool syncDirectory(const QString& directory)
{
    const int fd = ::open(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    // close may change errno, and the caller needs the one from fsync.
    const int error = errno;
    ::close(fd);
    errno = error;
    return synced;
}

int createTemporary(const QString& path, QString* temporaryPath)
{
    // mkostemp replaces the six X characters inside this buffer, so name holds the real path
    // afterwards.
    QByteArray name = QFile::encodeName(path) + ".XXXXXX";
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0)
        *temporaryPath = QFile::decodeName(name);
    return fd;
}

void removeStaleTemporaries(const QString& directory, const QStringList& names)
{
    const QDir dir(directory);
    for (const QString& name : names) {
        const QStringList candidates
            = dir.entryList({ name + QStringLiteral(".??????") }, QDir::Files | QDir::Hidden | QDir::System);
        for (const QString& candidate : candidates) {
            // The wildcard matches any six characters, so the suffix after the dot is checked too:
            // "a1B2c3" is removed, "ab-c12" stays. A temporary file still in use would match as
            // well, so this must not run during a save.
            const QStringView suffix = QStringView(candidate).mid(name.size() + 1);
            const bool ours = std::all_of(suffix.begin(), suffix.end(), [](QChar c) {
                return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
            });
            if (ours)
                QFile::remove(dir.filePath(candidate));
        }
    }
}

QString moveAside(const QString& path, const QDateTime& now, int* error)
{
    const QString base = path + QStringLiteral(".broken-") + now.toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = base;
    for (int n = 2; QFileInfo::exists(target); ++n)
        target = base + u'-' + QString::number(n);
    if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(target).constData()) != 0) {
        *error = errno;
        return {};
    }
    return target;
}

} // namespace JournalFiles
