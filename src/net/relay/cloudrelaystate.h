#pragma once

#include <QString>

// The relay connection's state as the coordinator sees it. Disabled is reported whenever the cloud relay is
// switched off in the configuration, whatever the connection is doing.
enum class CloudRelayState { Disabled, Disconnected, Connecting, Connected };

inline QString cloudRelayStateName(CloudRelayState state)
{
    switch (state) {
    case CloudRelayState::Disabled:
        return QStringLiteral("disabled");
    case CloudRelayState::Disconnected:
        return QStringLiteral("disconnected");
    case CloudRelayState::Connecting:
        return QStringLiteral("connecting");
    case CloudRelayState::Connected:
        return QStringLiteral("connected");
    }
    return {};
}
