#include "platform/xdgautostart.h"

#include "config/privatefiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// Desktop entry Exec quoting: arguments with reserved characters are double-quoted, with ", `, $ and \ escaped.
QString quotedExec(const QString& path)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`=%");
    bool needsQuotes = false;
    for (const QChar c : path)
        needsQuotes = needsQuotes || reserved.contains(c);
    if (!needsQuotes)
        return path;
    QString escaped;
    for (const QChar c : path) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            escaped += u'\\';
        escaped += c;
    }
    return u'"' + escaped + u'"';
}

// A desktop entry string value: backslashes and line breaks escaped.
QString entryString(const QString& value)
{
    QString escaped = value;
    escaped.replace(u'\\', QStringLiteral("\\\\")).replace(u'\n', QStringLiteral("\\n"));
    return escaped;
}

} // namespace

XdgAutostart::XdgAutostart(QString executablePath, QString autostartDirectory)
    : m_executablePath(std::move(executablePath))
    , m_autostartDirectory(std::move(autostartDirectory))
{
}

QString XdgAutostart::entryPath() const
{
    return QDir(m_autostartDirectory).filePath(QStringLiteral("tessory.desktop"));
}

bool XdgAutostart::isEnabled() const
{
    QFile file(entryPath());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // An entry the user switched off in their session settings stays on disk with Hidden=true.
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.trimmed() == "Hidden=true")
            return false;
    }
    return true;
}

void XdgAutostart::addMissingTryExec()
{
    if (!isEnabled())
        return;
    QFile file(entryPath());
    if (!file.open(QIODevice::ReadOnly) || file.size() > 64 * 1024)
        return;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith("TryExec="))
            return;
    }
    file.close();
    setEnabled(true);
}

std::optional<QString> XdgAutostart::setEnabled(bool enabled)
{
    const QString path = entryPath();
    if (!enabled) {
        if (QFile::exists(path) && !QFile::remove(path))
            return QStringLiteral("无法删除自启动项 %1").arg(path);
        return std::nullopt;
    }
    if (m_executablePath.isEmpty())
        return QStringLiteral("找不到 Tessory 可执行文件");
    const QString folder = QFileInfo(path).absolutePath();
    // The autostart folder is shared with other applications: made private only when we create it.
    if (!QFileInfo(folder).isDir() && !PrivateFiles::makeDirectory(folder))
        return QStringLiteral("无法创建目录 %1").arg(QFileInfo(path).absolutePath());
    // TryExec: once the program is removed (the package with it), the session skips the entry instead of failing.
    const QString entry = QStringLiteral("[Desktop Entry]\nType=Application\nName=Tessory\n"
                                         "Comment=Text from your phone, typed at the cursor\nTryExec=%1\n"
                                         "Exec=%2 --autostart\nTerminal=false\nX-GNOME-Autostart-enabled=true\n")
                              .arg(entryString(m_executablePath), quotedExec(m_executablePath));
    QString error;
    if (!PrivateFiles::writeFile(path, entry.toUtf8(), &error))
        return QStringLiteral("无法写入自启动项 %1: %2").arg(path, error);
    return std::nullopt;
}
