#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

// One message from the relay that may change the match or carry a phone's payload. Everything else the relay
// sends (heartbeat answers, connect_success, unknown types, malformed text) parses to none and is dropped.
struct RelayInbound {
    enum class Kind {
        // "message" from a mobile device: deviceId is the sender, payload the text to forward.
        PhoneMessage,
        // "device_matched", or "device_joined" naming requiredSessionId: deviceId is the phone's id.
        Match,
        // "device_disconnected" or "device_left": deviceId is the device that went, absent when not named.
        Leave,
    };

    Kind kind = Kind::PhoneMessage;
    std::optional<QString> deviceId;
    std::optional<QString> requiredSessionId;
    QString payload;
    // The payload parsed, when it is a JSON object.
    std::optional<QJsonObject> inner;
    // A text whose messageId breaks the id limit: refused here, before anyone builds anything from it.
    bool oversizedMessageId = false;

    static std::optional<RelayInbound> parse(const QString& text);

    bool isDeviceInfo() const;
};
