/*
 * Writes the pairing payload as JSON and reads it back through one set of keys, so both directions
 * agree on the member names. Reading gives either a complete payload or nothing, never a partly
 * filled one.
 */
#include "pairing/pairingpayload.h"

#include "platform/compactjson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

const QString ipsKey = QStringLiteral("ips");
const QString portKey = QStringLiteral("port");
const QString computerNameKey = QStringLiteral("computerName");
const QString relayDeviceIdKey = QStringLiteral("relayDeviceId");

} // namespace

QByteArray PairingPayload::toJson() const
{
    const QJsonObject object {
        { ipsKey, QJsonArray::fromStringList(ips) },
        { portKey, int(port) },
        { computerNameKey, computerName },
        { relayDeviceIdKey, relayDeviceId },
    };
    return compactJson(object);
}

std::optional<PairingPayload> PairingPayload::fromJson(const QByteArray& json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    // With four members in all and each of the four keys checked below, no unknown member gets
    // through; a missing one reads as undefined and fails its type check.
    if (object.size() != 4)
        return std::nullopt;
    const QJsonValue ips = object.value(ipsKey);
    const QJsonValue port = object.value(portKey);
    const QJsonValue computerName = object.value(computerNameKey);
    const QJsonValue relayDeviceId = object.value(relayDeviceIdKey);
    if (!ips.isArray() || !port.isDouble() || !computerName.isString() || !relayDeviceId.isString())
        return std::nullopt;
    const double portNumber = port.toDouble();
    // The range is tested first, since converting a double outside int's range is undefined; after
    // that 8888.5 fails because it becomes 8888. Port 0 passes.
    if (portNumber < 0 || portNumber > 65535 || portNumber != double(int(portNumber)))
        return std::nullopt;

    PairingPayload payload;
    for (const QJsonValue& ip : ips.toArray()) {
        if (!ip.isString())
            return std::nullopt;
        payload.ips.append(ip.toString());
    }
    payload.port = quint16(portNumber);
    payload.computerName = computerName.toString();
    payload.relayDeviceId = relayDeviceId.toString();
    return payload;
}
