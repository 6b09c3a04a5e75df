/*
 * Checks, makes and stores the relay key. loadOrCreate narrows the file's mode, reads it and
 * returns the stored key when isValid accepts it. When there is no file, or an invalid one, a key
 * from generate is written to the path. An existing file that cannot be opened is left alone, and
 * the new key then serves for this run only, as it does with an empty path.
 */
#include "config/relaydesktopkey.h"

#include "config/privatefiles.h"
#include "config/systemlog.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <array>

namespace {

constexpr int keyBytes = 32;

} // namespace

namespace RelayDesktopKey {

bool isValid(QStringView key)
{
    return key.size() == length && std::all_of(key.begin(), key.end(), [](QChar c) {
        return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-'
            || c == u'_';
    });
}

QString generate()
{
    // Eight 32-bit words give the 32 bytes. Base64 turns them into 44 characters, the last a
    // padding sign; dropping it leaves the 43 that isValid demands, so keyBytes and length must
    // change together.
    std::array<quint32, keyBytes / 4> words {};
    // The operating system's cryptographic source.
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    const QByteArray bytes(reinterpret_cast<const char*>(words.data()), keyBytes);
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString loadOrCreate(const QString& path)
{
    if (!path.isEmpty()) {
        PrivateFiles::restrictExisting(path);
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            // Two bytes beyond the key leave room for a line ending and expose a longer file: 43
            // characters and a newline trim to 43, while 45 key characters stay 45 and are
            // refused.
            const QString stored = QString::fromLatin1(file.read(length + 2)).trimmed();
            file.close();
            if (isValid(stored))
                return stored;
            const QString aside = PrivateFiles::moveAside(
                path, QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
            configSystemLog(QStringLiteral("[AppConfig] 云中继密钥文件无效，已移到 %1，已生成新密钥")
                                .arg(aside.isEmpty() ? QStringLiteral("（无法移走）") : aside));
        } else if (file.exists()) {
            configSystemLog(QStringLiteral("[AppConfig] 云中继密钥文件无法读取: ") + file.errorString());
            // Writing a new key over one we could not read would lose the relay's binding for good.
            return generate();
        }
    }
    const QString key = generate();
    QString error;
    if (!path.isEmpty() && !PrivateFiles::writeFile(path, key.toLatin1() + '\n', &error))
        configSystemLog(QStringLiteral("[AppConfig] 云中继密钥无法保存，本次运行使用临时密钥: ") + error);
    return key;
}

} // namespace RelayDesktopKey
