#include "net/relay/relayaddress.h"

namespace RelayAddress {

QString encodeDeviceId(const QString& deviceId)
{
    // The query-allowed set beyond the unreserved characters, without "&", "+" and "=".
    static const QByteArray keep = QByteArrayLiteral("!$'()*,/:;?@");
    return QString::fromLatin1(QUrl::toPercentEncoding(deviceId, keep));
}

QUrl build(const QString& base, const QString& deviceId)
{
    const QString id = encodeDeviceId(deviceId);
    QUrl url(base + QStringLiteral("/ws/relay?deviceId=") + id + QStringLiteral("&deviceType=pc&sessionId=") + id,
        QUrl::StrictMode);
    // A web address of the relay names the same server: the WebSocket goes there, with or without TLS as it says.
    const QString scheme = url.scheme();
    if (scheme == QLatin1String("http"))
        url.setScheme(QStringLiteral("ws"));
    else if (scheme == QLatin1String("https"))
        url.setScheme(QStringLiteral("wss"));
    else if (scheme != QLatin1String("ws") && scheme != QLatin1String("wss"))
        return {};
    if (!url.isValid() || url.host().isEmpty())
        return {};
    return url;
}

QString describe(const QUrl& url)
{
    QStringList parts;
    if (!url.scheme().isEmpty())
        parts << url.scheme();
    if (!url.host().isEmpty())
        parts << url.host();
    if (url.port() != -1)
        parts << QString::number(url.port());
    return parts.join(QLatin1Char(':'));
}

} // namespace RelayAddress
