#pragma once

#include "net/relay/cloudrelaypeer.h"

#include <QJsonObject>
#include <QString>

#include <optional>

// Which one phone's messages the desktop accepts over the relay. Not thread-safe: the relay client keeps it
// under its lock.
class RelayMatch {
public:
    // A phone's message: a phone may match itself with a device_info naming the desktop's own id while nobody is
    // matched; the matched phone's device_info updates its name. True when the sender is the matched phone.
    bool acceptPhoneMessage(
        const QString& fromDeviceId, const std::optional<QJsonObject>& inner, const QString& ownDeviceId);
    // A relay-side match replaces any existing one; the name goes with a change of phone.
    void acceptRelayMatch(const QString& deviceId);
    // True when the device that left is the matched phone, which is then forgotten.
    bool acceptLeave(const std::optional<QString>& deviceId);
    void clear();

    std::optional<CloudRelayPeer> peer() const;
    QString matchedDeviceId() const { return m_matchedDeviceId; }

private:
    QString m_matchedDeviceId;
    std::optional<QString> m_matchedDeviceName;
};
