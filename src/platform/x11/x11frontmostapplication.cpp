#include "platform/x11/x11frontmostapplication.h"

#include "platform/pasteshortcuts.h"
#include "platform/x11/x11display.h"
#include "platform/x11/xlibconnection.h"

#include <QCoreApplication>

// X11 last: its macros clash with Qt.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>

namespace {

int quietErrorHandler(Display*, XErrorEvent*)
{
    return 0;
}

// The first 32-bit item of a property of the given type, or 0 when it is missing or of another shape.
unsigned long firstItem(Display* display, Window window, Atom property, Atom expectedType)
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    unsigned long value = 0;
    if (XGetWindowProperty(
            display, window, property, 0, 1, False, expectedType, &type, &format, &count, &remaining, &data)
            == Success
        && data && type == expectedType && format == 32 && count == 1)
        value = *reinterpret_cast<unsigned long*>(data);
    if (data)
        XFree(data);
    return value;
}

Window windowProperty(Display* display, Window window, Atom property)
{
    return Window(firstItem(display, window, property, XA_WINDOW));
}

qint64 cardinalProperty(Display* display, Window window, Atom property)
{
    return qint64(firstItem(display, window, property, XA_CARDINAL));
}

bool hasProperty(Display* display, Window window, Atom property)
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    const bool found = XGetWindowProperty(display, window, property, 0, 0, False, AnyPropertyType, &type, &format,
                           &count, &remaining, &data)
            == Success
        && type != 0;
    if (data)
        XFree(data);
    return found;
}

// Walks up from the focus to the client window (the one with WM_STATE), or to the root's child without a manager.
Window topLevelOf(Display* display, Window window, Atom wmState)
{
    const Window root = DefaultRootWindow(display);
    while (window && window != root) {
        if (hasProperty(display, window, wmState))
            return window;
        Window rootReturn = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, window, &rootReturn, &parent, &children, &count))
            return 0;
        if (children)
            XFree(children);
        if (parent == root)
            return window;
        window = parent;
    }
    return 0;
}

} // namespace

void X11FrontmostApplication::installQuietErrorHandler()
{
    XSetErrorHandler(quietErrorHandler);
}

X11FrontmostApplication::X11FrontmostApplication(Clock& clock)
{
    installQuietErrorHandler();
    m_connection = std::make_unique<XlibConnection>(QString(), XlibConnection::policyForSession(),
        XlibConnection::Messages { QStringLiteral("[Focus] 与 Xwayland 的连接已断开，暂时认不出 Xwayland 窗口"),
            QStringLiteral("[Focus] 已重新连接 Xwayland") },
        clock);
    m_activeWindowOnly = waylandSessionRunning();
}

X11FrontmostApplication::~X11FrontmostApplication() = default;

std::optional<FrontmostApp> X11FrontmostApplication::current()
{
    const std::optional<FrontmostApp> app = lookUp(m_connection->acquire(), &m_cached, m_activeWindowOnly);
    if (m_connection->closeIfLost()) {
        // Window ids start over on the next server.
        m_cached = Cached {};
        return std::nullopt;
    }
    return app;
}

std::optional<FrontmostApp> X11FrontmostApplication::frontmostOn(_XDisplay* display)
{
    return lookUp(display, nullptr, waylandSessionRunning());
}

qint64 X11FrontmostApplication::processOf(_XDisplay* display, unsigned long window)
{
    if (const qint64 pid = cardinalProperty(display, window, XInternAtom(display, "_NET_WM_PID", False)))
        return pid;
    // The server knows the process of a local client, whatever its windows claim or leave out.
    int eventBase = 0, errorBase = 0;
    if (!XResQueryExtension(display, &eventBase, &errorBase))
        return 0;
    XResClientIdSpec spec { window, XRES_CLIENT_ID_PID_MASK };
    long count = 0;
    XResClientIdValue* values = nullptr;
    qint64 pid = 0;
    if (XResQueryClientIds(display, 1, &spec, &count, &values) == Success) {
        for (long i = 0; i < count && pid <= 0; ++i) {
            if (values[i].spec.mask & XRES_CLIENT_ID_PID_MASK)
                pid = XResGetClientPid(&values[i]);
        }
        XResClientIdsDestroy(count, values);
    }
    return qMax<qint64>(pid, 0);
}

std::optional<FrontmostApp> X11FrontmostApplication::lookUp(_XDisplay* display, Cached* cache, bool activeWindowOnly)
{
    if (!display)
        return std::nullopt;
    const Window root = DefaultRootWindow(display);
    // The focus is asked every time; what it leads to is remembered for a moment, keyed by what was asked.
    Window asked = windowProperty(display, root, XInternAtom(display, "_NET_ACTIVE_WINDOW", False));
    const bool active = asked != 0;
    if (!active && activeWindowOnly)
        return std::nullopt;
    if (!active) {
        int revert = 0;
        XGetInputFocus(display, &asked, &revert);
        if (asked == None || asked == PointerRoot)
            return std::nullopt;
    }
    // A window id can come back soon for another client: the process is read afresh to tell.
    XWindowAttributes cachedAttributes {};
    if (cache && cache->window == asked && !cache->expiry.hasExpired()
        && XGetWindowAttributes(display, Window(cache->app.window), &cachedAttributes)
        && processOf(display, cache->app.window) == cache->app.pid)
        return cache->app;
    const Window window = active ? asked : topLevelOf(display, asked, XInternAtom(display, "WM_STATE", False));
    // The manager may still name a window that has just gone; the server would trace its id to whichever client
    // holds that id range now.
    XWindowAttributes attributes {};
    if (!window || !XGetWindowAttributes(display, window, &attributes))
        return std::nullopt;

    FrontmostApp app;
    app.window = window;
    app.pid = processOf(display, window);
    app.isOwn = app.pid != 0 && app.pid == QCoreApplication::applicationPid();
    XClassHint hint { nullptr, nullptr };
    QString instance, windowClass;
    if (XGetClassHint(display, window, &hint)) {
        instance = QString::fromLocal8Bit(hint.res_name);
        windowClass = QString::fromLocal8Bit(hint.res_class);
        XFree(hint.res_name);
        XFree(hint.res_class);
    }
    app.paste = pasteShortcutForProcess(app.pid, instance, windowClass);
    if (cache)
        *cache = Cached { asked, app, QDeadlineTimer(windowFactsLifetimeMs) };
    return app;
}
