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
        std::function<void(const QString& json)> onRelayText;
    };

    virtual ~RelayConnection() = default;
    virtual void setCallbacks(Callbacks callbacks) = 0;
    virtual void start(const QString& deviceId) = 0;
    virtual void stop() = 0;
    // Sends nothing for an empty message id.
    virtual void sendDeliveryAck(const QString& messageId, bool delivered) = 0;
};
