#pragma once

#include <QByteArray>
#include <QDir>
#include <QFileDevice>
#include <QFileInfo>
#include <QSaveFile>
#include <QString>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// What Tessory keeps under the XDG folders (settings, journal, logs, locks) is the user's alone: files 0600,
// folders 0700, whatever the umask. Header-only so that any library can use it without a link dependency.
namespace PrivateFiles {

inline constexpr mode_t fileMode = 0600;
inline constexpr mode_t directoryMode = 0700;

inline QByteArray nativePath(const QString& path)
{
    return QFile::encodeName(path);
}

// Creates the folder and its missing parents, each new one 0700. A folder that already exists and is ours is
// narrowed to 0700 (earlier versions made them 0755); parents that existed are left as they are.
// True when the folder exists afterwards.
inline bool makeDirectory(const QString& path)
{
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    const QStringList parts = clean.split(u'/', Qt::SkipEmptyParts);
    QString current;
    for (const QString& part : parts) {
        current += u'/' + part;
        const QByteArray native = nativePath(current);
        if (::mkdir(native.constData(), directoryMode) == 0)
            ::chmod(native.constData(), directoryMode); // the umask may have taken bits we meant to keep
        else if (errno != EEXIST)
            return false;
    }
    struct stat info { };
    const QByteArray native = nativePath(clean);
    if (::stat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return false;
    if (info.st_uid == ::geteuid() && (info.st_mode & 07777) != directoryMode)
        ::chmod(native.constData(), directoryMode);
    return true;
}

// For a QSaveFile or QFile that is open: owner read and write only, before anything is written.
inline bool restrict(QFileDevice& file)
{
    return file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

// Narrows an existing file of ours to 0600; a missing file is not an error.
inline void restrictExisting(const QString& path)
{
    struct stat info { };
    const QByteArray native = nativePath(path);
    if (::lstat(native.constData(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid()
        && (info.st_mode & 07777) != fileMode)
        ::chmod(native.constData(), fileMode);
}

// Replaces the file whole or not at all, 0600, creating its folder 0700 when missing (a folder that exists is
// left as it is: it may be shared, like autostart). On failure *error says why.
inline bool writeFile(const QString& path, const QByteArray& bytes, QString* error = nullptr)
{
    if (const QString folder = QFileInfo(path).absolutePath(); !QFileInfo(folder).isDir())
        makeDirectory(folder);
    QSaveFile file(path);
    const bool ok
        = file.open(QIODevice::WriteOnly)&& restrict(file) && file.write(bytes) == bytes.size() && file.commit();
    if (!ok && error)
        *error = file.errorString();
    return ok;
}

// Renames a file that cannot be read as it should aside, to path + ".broken-" + the time (and a number when that
// exists), so that it is neither trusted nor lost. The new path, or empty when it could not be moved.
inline QString moveAside(const QString& path, const QString& timeText)
{
    const QString base = path + QStringLiteral(".broken-") + timeText;
    QString target = base;
    for (int n = 2; QFileInfo::exists(target); ++n)
        target = base + u'-' + QString::number(n);
    if (::rename(nativePath(path).constData(), nativePath(target).constData()) != 0)
        return {};
    return target;
}

// Whether a file can be created in the folder (made when missing): the one test that also holds for root and
// for read-only mounts.
inline bool isWritableFolder(const QString& path)
{
    if (!makeDirectory(path))
        return false;
    const QByteArray probe = nativePath(QDir(path).filePath(QStringLiteral(".tessory-write-check-%1").arg(::getpid())));
    const int fd = ::open(probe.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, fileMode);
    if (fd < 0)
        return false;
    ::close(fd);
    ::unlink(probe.constData());
    return true;
}

// open(2) for a file that is created 0600 when missing (locks, appended logs). Returns the descriptor or -1.
inline int openFile(const QString& path, int flags)
{
    const int fd = ::open(nativePath(path).constData(), flags | O_CLOEXEC, fileMode);
    if (fd >= 0) {
        struct stat info { };
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid()
            && (info.st_mode & 07777) != fileMode)
            ::fchmod(fd, fileMode);
    }
    return fd;
}

} // namespace PrivateFiles
