#pragma once

#include <QString>

#include <functional>
#include <optional>

// What the coordinator needs of the cloud relay client. Its callbacks arrive on the main thread.
class RelayConnection {
public:
    enum class State { Disabled, Disconnected, Connecting, Connected };

    struct Peer {
        QString deviceID;
        std::optional<QString> name;
        bool operator==(const Peer&) const = default;
    };

    struct Callbacks {
        std::function<void(State state)> onState;
        std::function<void(const std::optional<Peer>& peer)> onPeerChange;
        // A payload of the matched phone, with that phone's relay device id.
        std::function<void(const QString& json, const QString& fromDeviceId)> onRelayText;
        // The relay refused this desktop's key (close code 4004); reason is the relay's, already made printable.
        std::function<void(const QString& reason)> onKeyRefused;
    };

    virtual ~RelayConnection() = default;
    virtual void setCallbacks(Callbacks callbacks) = 0;
    virtual void start(const QString& deviceId) = 0;
    virtual void stop() = 0;
    // Sends nothing for an empty message id, nor when the phone matched now is not forDeviceId.
    virtual void sendDeliveryAck(const QString& messageId, bool delivered, const QString& forDeviceId) = 0;
};
