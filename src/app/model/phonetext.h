#pragma once

#include "app/model/phonetransport.h"
#include "delivery/textoptions.h"

#include <QString>

#include <optional>

// Where a text, image or preview came from, as the coordinator tells the trust component.
struct PhoneSource {
    PhoneTransport transport = PhoneTransport::Lan;
    // LAN: the session's number and the phone's address (without port).
    quint64 lanSession = 0;
    QString address;
    // Relay: the phone's relay device id.
    QString relayDeviceId;

    static PhoneSource lan(quint64 session, const QString& address)
    {
        return PhoneSource { PhoneTransport::Lan, session, address, {} };
    }
    static PhoneSource relay(const QString& deviceId) { return PhoneSource { PhoneTransport::Relay, 0, {}, deviceId }; }
};

// A text on its way to the delivery queue, with the completion that answers the phone.
struct PhoneText {
    QString text;
    std::optional<QString> mode;
    std::optional<TextOptions> options;
    QString messageId;
    DeliveryCompletion completion;
    // Its characters when the transport counted them already, or -1.
    qsizetype characters = -1;
};
