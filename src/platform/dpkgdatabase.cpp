#include "platform/dpkgdatabase.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <dirent.h>

namespace {

// A package's file list is a few kilobytes; anything far larger is not one.
constexpr qint64 maxListBytes = 16 * 1024 * 1024;

// The lists named "package:arch.list". The folder holds thousands of files: read by name only, compared as bytes,
// it costs a fraction of what a wildcard listing does at every start.
QStringList architectureLists(const QString& directory, const QString& package)
{
    QStringList names;
    DIR* folder = ::opendir(QFile::encodeName(directory).constData());
    if (!folder)
        return names;
    const QByteArray prefix = QFile::encodeName(package) + ':';
    const QByteArray suffix(".list");
    while (const dirent* entry = ::readdir(folder)) {
        const QByteArrayView name(entry->d_name);
        if (name.size() >= prefix.size() + suffix.size() && name.startsWith(prefix) && name.endsWith(suffix))
            names << QFile::decodeName(entry->d_name);
    }
    ::closedir(folder);
    names.sort();
    return names;
}

} // namespace

DpkgDatabase::DpkgDatabase(QString infoDirectory)
    : m_infoDirectory(std::move(infoDirectory))
{
}

bool DpkgDatabase::packageOwns(const QString& package, const QString& filePath) const
{
    if (package.isEmpty() || filePath.isEmpty() || package.contains(u'/'))
        return false;
    const QString canonical = QFileInfo(filePath).canonicalFilePath();
    const QDir info(m_infoDirectory);
    // A package of one architecture among several keeps its list as "name:arch.list".
    QStringList lists { package + QStringLiteral(".list") };
    lists += architectureLists(m_infoDirectory, package);
    for (const QString& name : lists) {
        QFile list(info.filePath(name));
        const QFileInfo kind(list);
        if (!kind.isFile() || kind.size() > maxListBytes || !list.open(QIODevice::ReadOnly))
            continue;
        while (!list.atEnd()) {
            const QString listed = QString::fromUtf8(list.readLine(4096)).trimmed();
            if (!listed.isEmpty() && (listed == filePath || listed == canonical))
                return true;
        }
    }
    return false;
}
