// The small defaults file as found on disk: any content reads without harm, a value written is read back exactly,
// and the device id handed out always has its one shape, whatever the file held.
#include "config/appconfig.h"
#include "config/userdefaults.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

namespace {

bool writeInput(const QString& path, const uint8_t* data, size_t size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(reinterpret_cast<const char*>(data), qint64(size)) == qint64(size);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("defaults.json"));
    if (!writeInput(path, data, size))
        return 0;
    const QString noConfig = folder.filePath(QStringLiteral("absent/config.json"));
    const QString id = AppConfig(noConfig, path).stableRelayDeviceId();
    if (!AppConfig::isDeviceIdShape(id)
        || UserDefaults(path).stringForKey(QStringLiteral("stableRelayPCDeviceId")) != id)
        __builtin_trap();
    // What was kept aside would pile up over millions of inputs.
    for (const QString& kept : QDir(folder.path()).entryList({ QStringLiteral("defaults.json.broken-*") }))
        QFile::remove(folder.filePath(kept));
    if (!writeInput(path, data, size))
        return 0;

    UserDefaults defaults(path);
    (void)defaults.stringForKey(QStringLiteral("stableRelayPCDeviceId"));

    // The first 64 bytes, when they are text, are stored as a value and must come back unchanged.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString value
        = decoder.decode(QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(std::min<size_t>(size, 64))));
    if (decoder.hasError())
        return 0;
    if (!defaults.setString(QStringLiteral("productionRelayURL"), value))
        return 0;
    if (UserDefaults(path).stringForKey(QStringLiteral("productionRelayURL")) != value)
        __builtin_trap();
    for (const QString& kept : QDir(folder.path()).entryList({ QStringLiteral("defaults.json.broken-*") }))
        QFile::remove(folder.filePath(kept));
    return 0;
}
