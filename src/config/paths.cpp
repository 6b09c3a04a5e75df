#include "config/paths.h"

#include <QDir>
#include <QFileInfo>

namespace {

QString xdgHome(const char* variable, const QString& fallbackBelowHome)
{
    const QString value = qEnvironmentVariable(variable);
    // Relative values are invalid under the XDG rules and are ignored.
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return value;
    return QDir::homePath() + u'/' + fallbackBelowHome;
}

QString ensured(const QString& directory)
{
    QDir().mkpath(directory);
    return directory;
}

} // namespace

namespace Paths {

QString configHome() { return xdgHome("XDG_CONFIG_HOME", QStringLiteral(".config")); }

QString dataHome() { return xdgHome("XDG_DATA_HOME", QStringLiteral(".local/share")); }

QString stateHome() { return xdgHome("XDG_STATE_HOME", QStringLiteral(".local/state")); }

QString runtimeDirectory()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && QFileInfo(runtime).isDir())
        return runtime;
    return QDir::tempPath();
}

QString configDirectory() { return ensured(configHome() + QStringLiteral("/ParluneMac")); }

QString userDefaultsFile() { return ensured(configHome() + QStringLiteral("/Tessory")) + QStringLiteral("/defaults.json"); }

QString receiptsFile()
{
    return ensured(dataHome() + QStringLiteral("/Tessory")) + QStringLiteral("/delivery-receipts.json");
}

QString logDirectory() { return ensured(stateHome() + QStringLiteral("/Parlune/Logs")); }

} // namespace Paths
