#include "platform/x11/x11frontmostapplication.h"

#include <QCoreApplication>
#include <QSet>

// X11 last: its macros clash with Qt.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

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

X11FrontmostApplication::X11FrontmostApplication()
{
    installQuietErrorHandler();
    m_display = XOpenDisplay(nullptr);
}

X11FrontmostApplication::~X11FrontmostApplication()
{
    if (m_display)
        XCloseDisplay(m_display);
}

std::optional<FrontmostApp> X11FrontmostApplication::current()
{
    return lookUp(m_display, &m_cached);
}

std::optional<FrontmostApp> X11FrontmostApplication::frontmostOn(_XDisplay* display)
{
    return lookUp(display, nullptr);
}

std::optional<FrontmostApp> X11FrontmostApplication::lookUp(_XDisplay* display, Cached* cache)
{
    if (!display)
        return std::nullopt;
    const Window root = DefaultRootWindow(display);
    // The focus is asked every time; what it leads to is remembered for a moment, keyed by what was asked.
    Window asked = windowProperty(display, root, XInternAtom(display, "_NET_ACTIVE_WINDOW", False));
    const bool active = asked != 0;
    if (!active) {
        int revert = 0;
        XGetInputFocus(display, &asked, &revert);
        if (asked == None || asked == PointerRoot)
            return std::nullopt;
    }
    // A window id can come back soon for another client: the process is read afresh to tell.
    if (cache && cache->window == asked && !cache->expiry.hasExpired()
        && cardinalProperty(display, Window(cache->app.window), XInternAtom(display, "_NET_WM_PID", False))
            == cache->app.pid)
        return cache->app;
    const Window window = active ? asked : topLevelOf(display, asked, XInternAtom(display, "WM_STATE", False));
    if (!window)
        return std::nullopt;

    FrontmostApp app;
    app.window = window;
    app.pid = cardinalProperty(display, window, XInternAtom(display, "_NET_WM_PID", False));
    app.isOwn = app.pid != 0 && app.pid == QCoreApplication::applicationPid();
    XClassHint hint { nullptr, nullptr };
    if (XGetClassHint(display, window, &hint)) {
        app.isTerminal = isTerminalClass(QString::fromLocal8Bit(hint.res_name), QString::fromLocal8Bit(hint.res_class));
        XFree(hint.res_name);
        XFree(hint.res_class);
    }
    if (cache)
        *cache = Cached { asked, app, QDeadlineTimer(windowFactsLifetimeMs) };
    return app;
}

bool X11FrontmostApplication::isTerminalClass(const QString& instanceName, const QString& className)
{
    // Emulators whose default paste binding is Ctrl+Shift+V.
    static const QSet<QString> terminals {
        QStringLiteral("gnome-terminal"),
        QStringLiteral("gnome-terminal-server"),
        QStringLiteral("konsole"),
        QStringLiteral("xfce4-terminal"),
        QStringLiteral("mate-terminal"),
        QStringLiteral("lxterminal"),
        QStringLiteral("qterminal"),
        QStringLiteral("terminator"),
        QStringLiteral("tilix"),
        QStringLiteral("alacritty"),
        QStringLiteral("kitty"),
        QStringLiteral("wezterm"),
        QStringLiteral("org.wezfurlong.wezterm"),
        QStringLiteral("terminology"),
        QStringLiteral("sakura"),
        QStringLiteral("guake"),
        QStringLiteral("tilda"),
        QStringLiteral("yakuake"),
        QStringLiteral("deepin-terminal"),
        QStringLiteral("kgx"),
        QStringLiteral("org.gnome.console"),
        QStringLiteral("ptyxis"),
        QStringLiteral("roxterm"),
        QStringLiteral("cool-retro-term"),
        QStringLiteral("contour"),
        QStringLiteral("st-256color"),
    };
    return terminals.contains(instanceName.toLower()) || terminals.contains(className.toLower());
}
