#pragma once

#include <QByteArray>
#include <QStringList>

#include <optional>

// What the pairing code carries: where the phone finds the LAN server and which desktop it belongs to.
struct PairingPayload {
    QStringList ips;
    quint16 port = 0;
    QString computerName;
    QString relayDeviceId;

    bool operator==(const PairingPayload&) const = default;

    // Compact JSON with exactly the members ips, port, computerName and relayDeviceId.
    QByteArray toJson() const;
    // The reverse, strict: exactly those four members with their types.
    static std::optional<PairingPayload> fromJson(const QByteArray& json);
};
