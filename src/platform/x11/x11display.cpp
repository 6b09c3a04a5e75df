/*
 * Tells which kind of session is running and what the X display can do, using a connection that
 * lasts for one probe. Every early return leaves both flags false, but keeps the display name for
 * reporting.
 */
#include "platform/x11/x11display.h"

#include "platform/x11/xlibconnection.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

bool waylandSessionRunning()
{
    return qgetenv("XDG_SESSION_TYPE").trimmed().toLower() == "wayland"
        || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

X11DisplayProbe probeX11Display(const QString& displayName)
{
    X11DisplayProbe probe;
    const QByteArray name = displayName.isEmpty() ? qgetenv("DISPLAY") : displayName.toLocal8Bit();
    probe.displayName = QString::fromLocal8Bit(name);
    if (name.isEmpty())
        return probe;
    // Xwayland may go away while it is asked: that is an unreachable display, not the end of the process.
    XlibConnection connection(probe.displayName, XlibConnection::policyForSession(), {});
    Display* display = connection.display();
    if (!display)
        return probe;
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    const bool hasXTest = XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor);
    // Read after the query, because the connection can be lost during it; the extension answer
    // then counts for nothing.
    probe.reachable = !connection.isLost();
    probe.hasXTest = probe.reachable && hasXTest;
    return probe;
}
