/*
 * Builds the texts the desktop sends to the relay, and the address list and data object for its
 * device_info. The functions keep no state: time, ids and addresses come in as arguments, except
 * the message id, which wrap takes from MessageEnvelope. The address list is filtered, freed of
 * duplicates and sorted, so the same set of addresses gives the same list whatever order it was
 * found in.
 */
#include "net/relay/relaymessages.h"

#include "net/messageenvelope.h"

#include "platform/compactjson.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

namespace RelayMessages {

namespace {

QString compact(const QJsonObject& object)
{
    return QString::fromUtf8(compactJson(object));
}

} // namespace

QString heartbeat(qint64 wallMs, const QString& deviceId)
{
    return compact({
        { QStringLiteral("type"), QStringLiteral("heartbeat") },
        { QStringLiteral("timestamp"), wallMs },
        { QStringLiteral("data"), QJsonObject { { QStringLiteral("deviceId"), deviceId } } },
    });
}

QString joinSession(const QString& sessionId)
{
    return compact({
        { QStringLiteral("type"), QStringLiteral("join_session") },
        { QStringLiteral("data"), QJsonObject { { QStringLiteral("sessionId"), sessionId } } },
    });
}

// The inner JSON becomes a string value, so its quotes are escaped in the outer text and the
// receiver has to parse twice.
QString wrap(const QByteArray& innerJson, const QString& targetDeviceId, qint64 wallMs)
{
    return compact({
        { QStringLiteral("version"), QStringLiteral("1.0") },
        { QStringLiteral("type"), QStringLiteral("message") },
        { QStringLiteral("messageId"), MessageEnvelope::newMessageId() },
        { QStringLiteral("timestamp"), wallMs },
        { QStringLiteral("targetDeviceId"), targetDeviceId },
        { QStringLiteral("data"), QString::fromUtf8(innerJson) },
    });
}

bool isDottedQuad(const QString& address)
{
    // Empty fields are kept by the split: "1..2.3" gives four fields and fails on the empty one,
    // while "192.168.1" fails on the count.
    const QStringList fields = address.split(QLatin1Char('.'));
    if (fields.size() != 4)
        return false;
    return std::all_of(fields.cbegin(), fields.cend(), [](const QString& field) {
        // At most three digits reach toInt, so the number cannot overflow: 999 is the largest, and
        // 256 is already refused. Leading zeros pass, as in "010".
        if (field.isEmpty() || field.size() > 3)
            return false;
        for (const QChar c : field) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
        }
        return field.toInt() <= 255;
    });
}

QStringList lanAddresses(const QList<IPWithMeta>& candidates)
{
    QStringList addresses;
    for (const IPWithMeta& candidate : candidates) {
        if (isDottedQuad(candidate.ip) && !addresses.contains(candidate.ip))
            addresses << candidate.ip;
    }
    std::sort(addresses.begin(), addresses.end());
    return addresses;
}

QJsonObject deviceInfoData(
    const QString& hostName, const QString& deviceId, const QStringList& lanAddresses, int lanPort)
{
    // With no LAN address the key is still there, holding an empty array.
    return {
        { QStringLiteral("deviceName"), hostName },
        { QStringLiteral("deviceType"), QStringLiteral("pc") },
        { QStringLiteral("relayDeviceId"), deviceId },
        { QStringLiteral("lanAddresses"), QJsonArray::fromStringList(lanAddresses) },
        { QStringLiteral("lanPort"), lanPort },
        { QStringLiteral("capabilities"), QJsonArray::fromStringList(MessageEnvelope::capabilities()) },
    };
}

} // namespace RelayMessages
