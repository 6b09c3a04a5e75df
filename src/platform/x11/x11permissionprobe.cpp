/*
 * Fills the permission facts from a single display probe, so the grant agrees with the
 * reachability and XTEST values reported beside it.
 */
#include "platform/x11/x11permissionprobe.h"

#include "platform/x11/x11display.h"

PermissionFacts X11PermissionProbe::check()
{
    const X11DisplayProbe display = probeX11Display();
    PermissionFacts facts;
    facts.input = QStringLiteral("x11");
    facts.reason = m_reason;
    facts.display = display.displayName;
    facts.displayReachable = display.reachable;
    facts.hasXTest = display.hasXTest;
    facts.granted = display.reachable && display.hasXTest;
    // A Wayland session only sets this flag; it does not withdraw the grant.
    facts.x11WindowsOnly = waylandSessionRunning();
    return facts;
}
