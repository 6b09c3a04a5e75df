#pragma once

#include <QString>

// What an X display offers the input backend: reachable at all, and with the XTEST extension.
struct X11DisplayProbe {
    bool reachable = false;
    bool hasXTest = false;
    QString displayName;
};

// A Wayland session (XDG_SESSION_TYPE or WAYLAND_DISPLAY says so): the X display is Xwayland's, and only X11
// windows can be reached through it.
bool waylandSessionRunning();

// Opens the display named by DISPLAY (or the given name) briefly and reports what it has.
X11DisplayProbe probeX11Display(const QString& displayName = {});
