#include "platform/dpkgdatabase.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// A package's file list is a few kilobytes; anything far larger is not one.
constexpr qint64 maxListBytes = 16 * 1024 * 1024;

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
    lists += info.entryList({ package + QStringLiteral(":*.list") }, QDir::Files);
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
