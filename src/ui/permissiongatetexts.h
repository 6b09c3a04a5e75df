#pragma once

#include "platform/permissionprobe.h"

#include <QString>

class PermissionStatus;

// What this desktop offers for typing, as the gate explains it.
struct DesktopInputFacts {
    // A permission check has finished since launch.
    bool checked = false;
    // The input backend: "x11", "portal", "stdout", "none".
    QString input;
    QString display;
    bool displayReachable = false;
    bool hasXTest = false;
    // The user's session is Wayland: only X11 (XWayland) windows can receive synthesised keys.
    bool waylandSession = false;
    // Where the desktop asks the user (the RemoteDesktop portal): the state of that question.
    PermissionFacts::Consent consent = PermissionFacts::Consent::NotNeeded;
};

// The permission gate's texts for the facts at hand.
class PermissionGateTexts {
public:
    static QString stepLabel();
    static QString title(bool needsRestart);
    static QString explanation(bool needsRestart, const DesktopInputFacts& facts);
    static QString primaryButton(
        bool isRestarting, bool needsRestart, PermissionFacts::Consent consent = PermissionFacts::Consent::NotNeeded);
    // The primary button does something: not while the desktop's own question is on screen.
    static bool primaryEnabled(bool isRestarting, PermissionFacts::Consent consent);
    static QString quitButton();

    // The user's desktop session is Wayland (typing reaches only X11 windows there).
    static bool isWaylandSession();
    // Said beside the pairing code in a Wayland session, where typing works but not into every window.
    static QString waylandNote();
    static QString waylandNoteDetail();

    // The facts from the permission status, the X display when the backend did not look at it, and the session.
    static DesktopInputFacts gather(const PermissionStatus& status);
};
