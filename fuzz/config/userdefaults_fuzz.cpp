// The small defaults file as found on disk: any content reads without harm, and a value written is read back exactly.
#include "config/userdefaults.h"

#include <QFile>
#include <QStringDecoder>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("defaults.json"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    }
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
    return 0;
}
