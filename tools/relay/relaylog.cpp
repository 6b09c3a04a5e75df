/*
 * Writes each log line to standard error as one UTF-8 buffer, and shortens ids to the first 8 hex
 * digits of their SHA-256.
 */
#include "relaylog.h"

#include <QCryptographicHash>

#include <cstdio>

namespace RelayLog {

void line(const QString& text)
{
    const QByteArray bytes = QByteArrayLiteral("[relay] ") + text.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

QString fingerprint(const QString& id)
{
    return QString::fromLatin1(QCryptographicHash::hash(id.toUtf8(), QCryptographicHash::Sha256).toHex().left(8));
}

} // namespace RelayLog
