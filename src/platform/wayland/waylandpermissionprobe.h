#pragma once

#include "platform/permissionprobe.h"

#include <memory>

struct WaylandConnectionState;

// Keys may be sent when the compositor offers a virtual keyboard and a seat, the keyboard was created, and the
// connection still stands. Reads only the connection's thread-safe state, so it may run off the main thread.
class WaylandPermissionProbe final : public PermissionProbe {
public:
    WaylandPermissionProbe(std::shared_ptr<const WaylandConnectionState> state, QString displayName, QString reason);
    PermissionFacts check() override;

private:
    std::shared_ptr<const WaylandConnectionState> m_state;
    QString m_displayName;
    QString m_reason;
};
