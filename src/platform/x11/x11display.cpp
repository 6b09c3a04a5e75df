#include "platform/x11/x11display.h"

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
    Display* display = XOpenDisplay(name.constData());
    if (!display)
        return probe;
    probe.reachable = true;
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    probe.hasXTest = XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor);
    XCloseDisplay(display);
    return probe;
}
