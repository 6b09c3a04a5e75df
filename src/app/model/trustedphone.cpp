#include "app/model/trustedphone.h"

#include <QJsonArray>
#include <QJsonDocument>

QString TrustedPhone::keyFor(
    PhoneTransport transport, const PhoneIdentity& identity, const QString& relayDeviceId, bool browserPage)
{
    // A JSON array keeps every field whole whatever characters it holds, so no two identities share a key.
    const QJsonArray fields = transport == PhoneTransport::Relay
        ? QJsonArray { QStringLiteral("relay"), relayDeviceId }
        : QJsonArray { browserPage ? QStringLiteral("browser") : QStringLiteral("lan"), identity.name,
              identity.manufacturer, identity.model };
    return QString::fromUtf8(QJsonDocument(fields).toJson(QJsonDocument::Compact));
}

QString TrustedPhone::viaText() const
{
    if (transport == PhoneTransport::Relay)
        return QStringLiteral("云中继 · 手机 ID ") + PhoneIdentity::shownRelayId(relayDeviceId);
    return browserPage ? QStringLiteral("浏览器页面 · 局域网") : QStringLiteral("局域网");
}
