/*
 * Turns the connection's shared flags into permission facts, read afresh at each check().
 */
#include "platform/wayland/waylandpermissionprobe.h"

#include "platform/wayland/waylandconnection.h"

WaylandPermissionProbe::WaylandPermissionProbe(
    std::shared_ptr<const WaylandConnectionState> state, QString displayName, QString reason)
    : m_state(std::move(state))
    , m_displayName(std::move(displayName))
    , m_reason(std::move(reason))
{
}

PermissionFacts WaylandPermissionProbe::check()
{
    PermissionFacts facts;
    facts.input = QStringLiteral("wayland");
    facts.reason = m_reason;
    facts.display = m_displayName;
    // Without a state, the remaining facts keep their defaults.
    if (!m_state)
        return facts;
    facts.displayReachable = m_state->connected && !m_state->lost;
    // The other flags are not cleared when the connection is lost, so reachability has to be part
    // of the test.
    facts.granted
        = facts.displayReachable && m_state->hasVirtualKeyboardManager && m_state->hasSeat && m_state->keyboardCreated;
    return facts;
}
