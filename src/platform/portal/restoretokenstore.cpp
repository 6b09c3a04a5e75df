/*
 * Loads, saves and removes a single token in a small text file. plausible() is applied both when
 * reading and when writing. An empty path switches the store off: load() gives nothing, save()
 * returns false and clear() does nothing.
 */
#include "platform/portal/restoretokenstore.h"

#include "config/privatefiles.h"
#include "diagnostics/log.h"

#include <QFile>

namespace {

// Tokens are short (a UUID on the known portals); anything much longer is not one.
constexpr qint64 maximumTokenBytes = 4096;

bool plausible(const QByteArray& token)
{
    if (token.isEmpty() || token.size() > maximumTokenBytes)
        return false;
    // Visible ASCII only, without spaces. The cast keeps bytes above 0x7f from turning negative
    // where char is signed.
    for (const char c : token) {
        if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7e)
            return false;
    }
    return true;
}

} // namespace

RestoreTokenStore::RestoreTokenStore(QString path)
    : m_path(std::move(path))
{
}

QString RestoreTokenStore::load() const
{
    if (m_path.isEmpty())
        return {};
    PrivateFiles::restrictExisting(m_path);
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // The extra byte leaves room for the newline that save() appends: a 4096-byte token trims back
    // to 4096, while a longer one still measures 4097 and is rejected.
    const QByteArray token = file.read(maximumTokenBytes + 1).trimmed();
    if (!plausible(token)) {
        Log(QStringLiteral("[权限] 远程桌面恢复令牌文件无效，已忽略"));
        return {};
    }
    return QString::fromLatin1(token);
}

bool RestoreTokenStore::save(const QString& token) const
{
    if (m_path.isEmpty() || !plausible(token.toLatin1()))
        return false;
    QString error;
    if (!PrivateFiles::writeFile(m_path, token.toLatin1() + '\n', &error)) {
        Log(QStringLiteral("[权限] 无法保存远程桌面恢复令牌：") + error);
        return false;
    }
    return true;
}

void RestoreTokenStore::clear() const
{
    if (!m_path.isEmpty())
        QFile::remove(m_path);
}
