#pragma once

#include <QByteArray>
#include <QString>

// Reading a small settings file that anyone may have put in our place: only a regular file (a link to one is
// fine) and only up to a limit, so that a FIFO cannot hang the start and a link to a device cannot fill memory.
namespace SettingsFile {

inline constexpr qint64 sizeLimit = 1024 * 1024;

struct Contents {
    enum class Status {
        Missing, // nothing there: the defaults, and nothing to keep
        Read, // bytes holds the whole file
        Unusable, // there but not readable as a settings file: problem says why
    };
    Status status = Status::Missing;
    QByteArray bytes;
    // Why the file cannot be used, as a user reads it ("不是普通文件（命名管道）", "超过 1024 KB").
    QString problem;
};

Contents read(const QString& path, qint64 limit = sizeLimit);

// Renames whatever is at path (file, link, pipe) to path + ".broken-" + the local time, beside it, so that the
// next write does not replace what the user may want back. The new path; empty when nothing was there, or when
// it could not be moved, with *error set.
QString moveAside(const QString& path, QString* error);

} // namespace SettingsFile
