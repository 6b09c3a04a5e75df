#include "config/paths.h"

#include "config/privatefiles.h"

#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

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
    PrivateFiles::makeDirectory(directory);
    return directory;
}

// A folder in a world-writable place is used only when it is a real folder of ours: another user could have made
// it first, or put a link there, to read or hold what we keep in it. One of ours that others may enter is narrowed.
bool claimPrivateFolder(const QByteArray& path)
{
    struct stat info { };
    if (::lstat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return false;
    return (info.st_mode & 077) == 0 || ::chmod(path.constData(), 0700) == 0;
}

} // namespace

namespace Paths {

QString configHome()
{
    return xdgHome("XDG_CONFIG_HOME", QStringLiteral(".config"));
}

QString dataHome()
{
    return xdgHome("XDG_DATA_HOME", QStringLiteral(".local/share"));
}

QString stateHome()
{
    return xdgHome("XDG_STATE_HOME", QStringLiteral(".local/state"));
}

QString runtimeDirectory()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && QFileInfo(runtime).isDir())
        return runtime;
    // QDir::tempPath() is empty for a TMPDIR that does not exist, which would make a relative path.
    QString temporary = qEnvironmentVariable("TMPDIR");
    if (!QDir::isAbsolutePath(temporary) || !QFileInfo(temporary).isDir())
        temporary = QStringLiteral("/tmp");
    const QString folder = QDir(temporary).filePath(QStringLiteral("tessory-%1").arg(::geteuid()));
    const QByteArray native = QFile::encodeName(folder);
    ::mkdir(native.constData(), 0700);
    return claimPrivateFolder(native) ? folder : QString();
}

QString configDirectory()
{
    return ensured(configHome() + QStringLiteral("/ParluneMac"));
}

QString userDefaultsFile()
{
    return ensured(configHome() + QStringLiteral("/Tessory")) + QStringLiteral("/defaults.json");
}

QString browserTokenFile()
{
    return ensured(configHome() + QStringLiteral("/Tessory")) + QStringLiteral("/browser-token");
}

QString receiptsFile()
{
    return ensured(dataHome() + QStringLiteral("/Tessory")) + QStringLiteral("/delivery-receipts.json");
}

QString trustedPhonesFile()
{
    return ensured(dataHome() + QStringLiteral("/Tessory")) + QStringLiteral("/trusted-phones.json");
}

QString logDirectory()
{
    return ensured(stateHome() + QStringLiteral("/Parlune/Logs"));
}

} // namespace Paths
