#pragma once

#include "platform/frontmostapplication.h"

#include <QString>

struct _XDisplay;

// The focused application on an X display: the active window that the window manager names, or without one the
// top-level window that holds the input focus; its process from _NET_WM_PID.
class X11FrontmostApplication final : public FrontmostApplication {
public:
    X11FrontmostApplication();
    ~X11FrontmostApplication() override;

    std::optional<FrontmostApp> current() override;

    // The same question on a connection of the caller's; also used to aim the keyboard's ping.
    static std::optional<FrontmostApp> frontmostOn(_XDisplay* display);
    // WM_CLASS names of terminal emulators, which paste with Ctrl+Shift+V.
    static bool isTerminalClass(const QString& instanceName, const QString& className);
    // Xlib exits the process on a protocol error by default; a window that vanishes mid-query must not do that.
    static void installQuietErrorHandler();

private:
    _XDisplay* m_display = nullptr;
};
