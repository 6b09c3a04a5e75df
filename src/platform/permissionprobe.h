#pragma once

#include <QString>

// What the input backend found when asked whether this process may post key events.
struct PermissionFacts {
    bool granted = false;
    // The backend: "x11", "wayland", "portal", "stdout" or "none".
    QString input;
    QString display;
    bool displayReachable = false;
    bool hasXTest = false;
    // A Wayland session: keys reach X11 (Xwayland) windows only, never native Wayland applications.
    bool x11WindowsOnly = false;
    // Why that backend was chosen (the session type and what the compositor offers), for the diagnostics line.
    QString reason;
    // Backends whose desktop asks the user: whether that question is open or was answered no, whether the desktop
    // could not ask at all (Failed), or ended what it had granted (Closed).
    enum class Consent { NotNeeded, Waiting, Denied, Failed, Closed, Granted };
    Consent consent = Consent::NotNeeded;
};

// Seam over the permission question. check() may block and is called off the main thread.
class PermissionProbe {
public:
    virtual ~PermissionProbe() = default;
    virtual PermissionFacts check() = 0;
    // The same answer every time (a backend that needs no display): once known, it need not be asked again.
    virtual bool answerNeverChanges() const { return false; }
    // Puts the question to the user again where the desktop asks (a consent dialog); main thread. Nothing to do
    // where the answer is a fact of the display.
    virtual void request() { }
};
