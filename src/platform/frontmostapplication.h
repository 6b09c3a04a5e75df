#pragma once

#include "platform/processfacts.h"

#include <QString>
#include <QtGlobal>

#include <optional>

// How the focused window takes a paste: most with Ctrl+V, terminal emulators with Ctrl+Shift+V, and terminals
// without a clipboard binding (xterm and its kin) with Shift+Insert from the PRIMARY selection.
enum class PasteShortcut { ControlV, ControlShiftV, ShiftInsert };

// The application whose window has the keyboard focus.
struct FrontmostApp {
    qint64 pid = 0;
    quint64 window = 0;
    bool isOwn = false;
    PasteShortcut paste = PasteShortcut::ControlV;
    // False where the desktop does not say which window has the focus (GNOME on Wayland): then the application is
    // unknown, not absent, and only this process's own window can be recognised.
    bool focusKnown = true;

    // The same application as `other`: by process when the window names one, else by window.
    bool isSameApplication(const FrontmostApp& other) const
    {
        return pid > 0 || other.pid > 0 ? pid == other.pid : window == other.window;
    }
};

// Seam over the desktop's notion of the focused application. Main thread only.
class FrontmostApplication {
public:
    virtual ~FrontmostApplication() = default;
    // None when nothing has the focus (or nothing can be asked).
    virtual std::optional<FrontmostApp> current() = 0;
    // Whether the application takes characters beyond the BMP from key events; one that does not gets them pasted.
    virtual bool takesKeysBeyondBmp(const FrontmostApp& app) { return !ProcessFacts::dropsKeysBeyondBmp(app.pid); }
};
