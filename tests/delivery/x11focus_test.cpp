#include "platform/x11/x11frontmostapplication.h"
#include "platform/x11/x11permissionprobe.h"
#include "support/testsupport.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

// X11 last: its macros clash with Qt and GoogleTest.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

// A bare X window that holds the focus and says nothing about its process, as many older clients do.
class BareWindow {
public:
    BareWindow()
        : m_display(XOpenDisplay(nullptr))
    {
        m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 100, 100, 0, 0, 0);
        XMapWindow(m_display, m_window);
        XSync(m_display, False);
        TestSupport::waitUntil([&] {
            XWindowAttributes attributes {};
            XGetWindowAttributes(m_display, m_window, &attributes);
            return attributes.map_state == IsViewable;
        });
        XSetInputFocus(m_display, m_window, RevertToParent, CurrentTime);
        XSync(m_display, False);
    }
    ~BareWindow()
    {
        XDestroyWindow(m_display, m_window);
        XCloseDisplay(m_display);
    }
    quint64 window() const { return m_window; }

private:
    Display* m_display;
    Window m_window = 0;
};

// Sets an environment variable for the life of the object.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const QByteArray& value)
        : m_name(name)
        , m_had(qEnvironmentVariableIsSet(name))
        , m_old(qgetenv(name))
    {
        qputenv(name, value);
    }
    ~ScopedEnvironment()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    const char* m_name;
    bool m_had;
    QByteArray m_old;
};

TEST(X11Focus, AWindowWithoutAProcessPropertyIsTracedToItsProcessThroughTheServer)
{
    BareWindow bare;
    X11FrontmostApplication frontmost;
    const std::optional<FrontmostApp> app = frontmost.current();
    ASSERT_TRUE(app.has_value());
    EXPECT_EQ(app->window, bare.window());
    EXPECT_EQ(app->pid, QCoreApplication::applicationPid());
    EXPECT_TRUE(app->isOwn);
}

TEST(X11Focus, AWaylandSessionReachesX11WindowsOnlyAndNeverGuessesTheFocus)
{
    BareWindow bare;
    for (const auto& [variable, value] : { std::pair { "WAYLAND_DISPLAY", QByteArray("wayland-0") },
             std::pair { "XDG_SESSION_TYPE", QByteArray("wayland") } }) {
        SCOPED_TRACE(variable);
        ScopedEnvironment wayland(variable, value);
        // Without an active window named by the compositor, the X focus may sit on any X11 window while a native
        // Wayland window has the keyboard: the answer is "unknown", not that window.
        X11FrontmostApplication frontmost;
        EXPECT_FALSE(frontmost.current().has_value());
        const PermissionFacts facts = X11PermissionProbe().check();
        EXPECT_TRUE(facts.granted);
        EXPECT_TRUE(facts.x11WindowsOnly);
    }
    ScopedEnvironment x11("XDG_SESSION_TYPE", "x11");
    X11FrontmostApplication frontmost;
    ASSERT_TRUE(frontmost.current().has_value());
    EXPECT_EQ(frontmost.current()->window, bare.window());
    EXPECT_FALSE(X11PermissionProbe().check().x11WindowsOnly);
}

TEST(X11Focus, AnActiveWindowThatHasGoneIsNoFrontmostApplication)
{
    quint64 gone = 0;
    {
        BareWindow bare;
        gone = bare.window();
    }
    // A window manager that has not yet taken in the window's end still names it active.
    Display* display = XOpenDisplay(nullptr);
    const Atom active = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    const Window window = Window(gone);
    XChangeProperty(display, DefaultRootWindow(display), active, XA_WINDOW, 32, PropModeReplace,
        reinterpret_cast<const unsigned char*>(&window), 1);
    XSync(display, False);
    X11FrontmostApplication frontmost;
    EXPECT_FALSE(frontmost.current().has_value());
    XDeleteProperty(display, DefaultRootWindow(display), active);
    XCloseDisplay(display);
}

} // namespace
