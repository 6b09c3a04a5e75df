#pragma once

#include <QObject>

namespace PhoneTransportNamespace {
Q_NAMESPACE
// How a phone reached this desktop.
enum class PhoneTransport { Lan, Relay };
Q_ENUM_NS(PhoneTransport)
} // namespace PhoneTransportNamespace

using PhoneTransport = PhoneTransportNamespace::PhoneTransport;
