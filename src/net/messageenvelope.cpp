/*
 * Builds the JSON messages the desktop sends and lists the capability names it announces. encode
 * wraps a payload such as deliveryAckData's and draws a fresh id for the envelope, so an
 * acknowledgement carries two ids: its own outside and the acknowledged text's inside data.
 */
#include "net/messageenvelope.h"

#include "platform/compactjson.h"

#include <QJsonDocument>
#include <QUuid>

namespace MessageEnvelope {

QString newMessageId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QByteArray encode(const QString& type, const QJsonObject& data, qint64 wallMs)
{
    const QJsonObject envelope {
        { QStringLiteral("version"), QStringLiteral("1.0") },
        { QStringLiteral("type"), type },
        { QStringLiteral("messageId"), newMessageId() },
        { QStringLiteral("timestamp"), wallMs },
        { QStringLiteral("data"), data },
    };
    return compactJson(envelope);
}

QJsonObject deliveryAckData(const QString& messageId, bool delivered)
{
    return {
        { QStringLiteral("messageId"), messageId },
        { QStringLiteral("status"), delivered ? QStringLiteral("delivered") : QStringLiteral("failed") },
        { QStringLiteral("error"), delivered ? QString() : QStringLiteral("input_failed") },
    };
}

const QStringList& capabilities()
{
    // Built once, on the first call. The order matters, since lanCapabilities cuts the list by
    // position.
    static const QStringList names {
        QStringLiteral("delivery_ack_v1"),
        QStringLiteral("manual_clipboard_v1"),
        QStringLiteral("safe_paste_v1"),
        QStringLiteral("send_enter_v1"),
        QStringLiteral("enter_only_v1"),
        QStringLiteral("delivery_dedup_v1"),
        QStringLiteral("input_preview_v1"),
        QStringLiteral("lan_discovery_v1"),
    };
    return names;
}

QStringList lanCapabilities()
{
    // Keeps indexes 0 to 6 and so leaves out lan_discovery_v1; a name inserted ahead of it would
    // shift the cut.
    return capabilities().mid(0, 7);
}

} // namespace MessageEnvelope
