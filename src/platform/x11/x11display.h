#pragma once

#include <QString>

// What an X display offers the input backend: reachable at all, and with the XTEST extension.
struct X11DisplayProbe {
    bool reachable = false;
    bool hasXTest = false;
    QString displayName;
};

// Opens the display named by DISPLAY (or the given name) briefly and reports what it has.
X11DisplayProbe probeX11Display(const QString& displayName = {});
