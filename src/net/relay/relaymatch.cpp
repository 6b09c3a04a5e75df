/*
 * Keeps the one matched phone as an id and an optional name, where an empty id means nobody is
 * matched. A match comes from the relay or from a phone's own device_info, and it ends through a
 * leave or clear. The name belongs to the id, so it is dropped whenever the id changes or goes.
 */
#include "net/relay/relaymatch.h"

namespace {

bool isDeviceInfo(const std::optional<QJsonObject>& inner)
{
    return inner && inner->value(QStringLiteral("type")) == QJsonValue(QStringLiteral("device_info"));
}

} // namespace

bool RelayMatch::acceptPhoneMessage(
    const QString& fromDeviceId, const std::optional<QJsonObject>& inner, const QString& ownDeviceId)
{
    if (fromDeviceId.isEmpty())
        return false;
    const bool deviceInfo = isDeviceInfo(inner);
    const QJsonValue dataValue = deviceInfo ? inner->value(QStringLiteral("data")) : QJsonValue();
    const QJsonObject data = dataValue.toObject();

    // This runs before the name update, so a single device_info can both match the phone and set
    // its name.
    if (m_matchedDeviceId.isEmpty() && deviceInfo && dataValue.isObject()) {
        const QJsonValue named = data.value(QStringLiteral("relayDeviceId"));
        if (named.isString() && named.toString() == ownDeviceId)
            m_matchedDeviceId = fromDeviceId;
    }
    if (deviceInfo && m_matchedDeviceId == fromDeviceId) {
        // A device_info without a string deviceName erases the name known so far.
        const QJsonValue name = data.value(QStringLiteral("deviceName"));
        m_matchedDeviceName = name.isString() ? std::optional<QString>(name.toString()) : std::nullopt;
    }
    return m_matchedDeviceId == fromDeviceId;
}

void RelayMatch::acceptRelayMatch(const QString& deviceId)
{
    // A repeated match of the same phone keeps its name.
    if (deviceId != m_matchedDeviceId)
        m_matchedDeviceName.reset();
    m_matchedDeviceId = deviceId;
}

bool RelayMatch::acceptLeave(const std::optional<QString>& deviceId)
{
    if (!deviceId || m_matchedDeviceId.isEmpty() || *deviceId != m_matchedDeviceId)
        return false;
    clear();
    return true;
}

void RelayMatch::clear()
{
    m_matchedDeviceId.clear();
    m_matchedDeviceName.reset();
}

std::optional<CloudRelayPeer> RelayMatch::peer() const
{
    if (m_matchedDeviceId.isEmpty())
        return std::nullopt;
    return CloudRelayPeer { m_matchedDeviceId, m_matchedDeviceName };
}
