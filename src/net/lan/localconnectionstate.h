#pragma once

#include <QMetaType>

// What the LAN server reports about the phone link.
enum class LocalConnectionState {
    disconnected, // no listener
    connecting, // listening, no phone connected
    connected, // a phone's WebSocket session is current
};

Q_DECLARE_METATYPE(LocalConnectionState)
