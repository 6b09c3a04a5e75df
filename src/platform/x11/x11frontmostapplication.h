#pragma once

#include "platform/clock.h"
#include "platform/frontmostapplication.h"

#include <QDeadlineTimer>
#include <QString>

#include <memory>

struct _XDisplay;
class XlibConnection;

// The focused application on an X display: the active window that the window manager names, or without one the
// top-level window that holds the input focus; its process from _NET_WM_PID, or from the X server (XRes) when the
// window does not say. In a Wayland session only the active window counts: the X focus says nothing about native
// Wayland windows, so without an active X11 window the answer is none; and while Xwayland is away (restarted by the
// compositor) the answer is none as well, until it can be reached again.
class X11FrontmostApplication final : public FrontmostApplication {
public:
    explicit X11FrontmostApplication(Clock& clock = Clock::system());
    ~X11FrontmostApplication() override;

    std::optional<FrontmostApp> current() override;

    // The same question on a connection of the caller's; also used to aim the keyboard's ping.
    static std::optional<FrontmostApp> frontmostOn(_XDisplay* display);
    // How long what was learnt about a window (its client window and class) is reused; the focus and the process
    // are asked every time.
    static constexpr qint64 windowFactsLifetimeMs = 500;
    // Xlib exits the process on a protocol error by default; a window that vanishes mid-query must not do that.
    static void installQuietErrorHandler();

private:
    struct Cached {
        quint64 window = 0;
        FrontmostApp app;
        QDeadlineTimer expiry;
    };

    static std::optional<FrontmostApp> lookUp(_XDisplay* display, Cached* cache, bool activeWindowOnly);
    static qint64 processOf(_XDisplay* display, unsigned long window);

    std::unique_ptr<XlibConnection> m_connection;
    bool m_activeWindowOnly = false;
    Cached m_cached;
};
