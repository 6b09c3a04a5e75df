#pragma once

#include <QHostAddress>
#include <QString>

// The listening socket of a relay: made here rather than by Qt so that several relay processes can share one
// port (SO_REUSEPORT, the kernel spreading connections over them). Returns the descriptor, or -1 with a reason.
namespace RelayListener {

int open(const QHostAddress& host, quint16 port, bool reusePort, QString* error);

} // namespace RelayListener
