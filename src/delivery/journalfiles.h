#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

// The receipts journal's file operations, at the level of file descriptors because the journal needs fdatasync
// and directory syncs. Files are created 0600 and folders 0700: the journal holds digests of what was typed.
namespace JournalFiles {

QString errorText(int error);
// Creates the folder and any missing parents (0700); the folder itself is made 0700 even when it existed.
bool ensurePrivateDirectory(const QString& directory, int* error);
// open(2) with O_CLOEXEC, creating 0600; an existing file readable by others is made 0600. -1 and errno on failure.
int openPrivate(const QString& path, int flags);
bool writeAll(int fd, const char* data, qsizetype size);
bool syncDirectory(const QString& directory);
// A new 0600 file named path + ".XXXXXX"; -1 and errno on failure.
int createTemporary(const QString& path, QString* temporaryPath);
// Removes what an interrupted save left behind: each name + "." + six letters or digits.
void removeStaleTemporaries(const QString& directory, const QStringList& names);
// Renames the file to name + ".broken-" + the time; the new path, or empty when it could not.
QString moveAside(const QString& path, const QDateTime& now, int* error);

} // namespace JournalFiles
