#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

// The receipts journal's file operations beyond PrivateFiles, at the level of file descriptors because the journal
// needs fdatasync and folder syncs. Temporary files are 0600 like the rest.
namespace JournalFiles {

QString errorText(int error);
bool writeAll(int fd, const char* data, qsizetype size);
bool syncDirectory(const QString& directory);
// A new 0600 file named path + ".XXXXXX"; -1 and errno on failure.
int createTemporary(const QString& path, QString* temporaryPath);
// Removes what an interrupted save left behind: each name + "." + six letters or digits.
void removeStaleTemporaries(const QString& directory, const QStringList& names);
// Renames the file to name + ".broken-" + the time; the new path, or empty when it could not.
QString moveAside(const QString& path, const QDateTime& now, int* error);

} // namespace JournalFiles
