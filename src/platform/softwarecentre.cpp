/*
 * Builds appstream: links and tells whether some program would open one, by scanning the desktop's
 * association files. isAvailable() gathers the candidate paths and namesAHandler() reads them in
 * turn until one lists a handler. Nothing is cached, so each call goes back to the disk.
 */
#include "platform/softwarecentre.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

const QByteArray scheme = "x-scheme-handler/appstream=";
constexpr qint64 maxAssociationBytes = 4 * 1024 * 1024;

bool namesAHandler(const QString& path)
{
    QFile file(path);
    const QFileInfo info(file);
    if (!info.isFile() || info.size() > maxAssociationBytes || !file.open(QIODevice::ReadOnly))
        return false;
    bool removals = false;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine(64 * 1024).trimmed();
        // A group header sets the state for the lines below it: an entry under [Removed
        // Associations] takes a handler away and must not count. A value of nothing but
        // semicolons, as in "x-scheme-handler/appstream=;", names no program.
        if (line.startsWith('['))
            removals = line == "[Removed Associations]";
        else if (!removals && line.startsWith(scheme) && !line.mid(scheme.size()).replace(';', "").trimmed().isEmpty())
            return true;
    }
    return false;
}

} // namespace

QUrl SoftwareCentre::applicationPage(const QString& appstreamId)
{
    return QUrl(QStringLiteral("appstream://") + appstreamId);
}

bool SoftwareCentre::isAvailable()
{
    QStringList files;
    for (const QString& folder : QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation))
        files << QDir(folder).filePath(QStringLiteral("mimeinfo.cache"))
              << QDir(folder).filePath(QStringLiteral("mimeapps.list"));
    for (const QString& folder : QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation))
        files << QDir(folder).filePath(QStringLiteral("mimeapps.list"));
    for (const QString& file : files) {
        if (namesAHandler(file))
            return true;
    }
    return false;
}
