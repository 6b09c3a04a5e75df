/*
 * Brings up a private X desktop for a test and then watches and drives it through Xlib and small
 * command line tools. start() works in a fixed order, X server, display connection, bus, window
 * manager, tray, because each later program needs the display and the bus address that
 * environment() hands it. It waits for each stage to be ready before the next, and on failure
 * leaves the reason in m_error and returns false. The queries all use the connection opened there,
 * so they may only be called after start() has succeeded.
 */
#include "desktopsession.h"

#include "support/testsupport.h"
#include "tessoryharness.h"

#include <QDir>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <csignal>
#include <sys/prctl.h>

namespace {

// The header keeps the connection as void*, which spares its users the Xlib headers and their
// macros.
Display* dpy(void* display)
{
    return static_cast<Display*>(display);
}

// Windows come and go while the test looks at them; a query about one that is gone just finds nothing.
int ignoreErrors(Display*, XErrorEvent*)
{
    // Xlib's default handler would end the test process on such an error. Returning instead lets
    // the failed call report it through its own result.
    return 0;
}

// Gives the raw bytes of a property, or nothing when the window is gone or the property is missing
// or of another type.
QByteArray windowProperty(Display* display, Window window, const char* name, Atom type)
{
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    QByteArray bytes;
    // The length counts units of four bytes, so at most 262144 bytes are fetched.
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1 << 16, False, type, &actual,
            &format, &count, &after, &data)
            == Success
        && data) {
        // Xlib delivers 32-bit items as C longs, whatever their size: where a long has 8 bytes,
        // three window ids take 24 bytes, not 12.
        const int unit = format == 32 ? int(sizeof(long)) : format / 8;
        bytes = QByteArray(reinterpret_cast<const char*>(data), int(count) * unit);
    }
    // Xlib can allocate a buffer even for an empty result, so it is freed whatever the outcome
    // above.
    if (data)
        XFree(data);
    return bytes;
}

// Bytes that do not fill a whole long are dropped: with 8-byte longs, 20 bytes give two values.
QList<unsigned long> longs(const QByteArray& bytes)
{
    QList<unsigned long> values;
    for (int i = 0; i + int(sizeof(long)) <= bytes.size(); i += int(sizeof(long)))
        values.append(*reinterpret_cast<const unsigned long*>(bytes.constData() + i));
    return values;
}

} // namespace

DesktopSession::DesktopSession() = default;

DesktopSession::~DesktopSession()
{
    // The reverse of the starting order, so the tray and the window manager go before the bus.
    for (QProcess* process : { &m_tray, &m_windowManager, &m_bus }) {
        // After a start() that failed half way, some of these never ran.
        if (process->state() == QProcess::NotRunning)
            continue;
        process->terminate();
        if (!process->waitForFinished(3000)) {
            process->kill();
            process->waitForFinished(2000);
        }
    }
    // Closed while the server still runs: Xlib by default exits the process when a connection in
    // use loses its server.
    if (m_display)
        XCloseDisplay(dpy(m_display));
    m_xvfb.stop();
}

// Needs the display and the bus address, so it comes after both. Success only means that the
// program was launched; the caller waits for the sign that it is ready.
bool DesktopSession::startHelper(QProcess& process, const QString& program, const QStringList& arguments)
{
    QProcessEnvironment env = environment();
    process.setProcessEnvironment(env);
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    // Runs in the child before the program does: the kernel then sends it SIGTERM when its parent
    // dies, so a crashed test that never reaches the destructor leaves no helper behind.
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    process.start();
    if (!process.waitForStarted(10000)) {
        m_error = program + QStringLiteral(": ") + process.errorString();
        return false;
    }
    return true;
}

bool DesktopSession::start(const Options& options)
{
    m_options = options;
    QStringList extra;
    if (!options.xtest)
        extra << QStringLiteral("-extension") << QStringLiteral("XTEST");
    if (!m_xvfb.start(QStringLiteral("1280x800x24"), extra)) {
        m_error = m_xvfb.errorString();
        return false;
    }
    // This handler holds for the whole process, not just for this connection.
    XSetErrorHandler(ignoreErrors);
    m_display = XOpenDisplay(m_xvfb.displayName().toLocal8Bit().constData());
    if (!m_display) {
        m_error = QStringLiteral("cannot open ") + m_xvfb.displayName();
        return false;
    }

    // Does not go through startHelper(), which discards the output: the address is printed there.
    // --nofork keeps the daemon our own child, so the destructor can end it.
    m_bus.setProgram(QStringLiteral("dbus-daemon"));
    m_bus.setArguments({ QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address") });
    m_bus.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_bus.start();
    // Waiting for a whole line keeps a half written address from being read.
    if (!m_bus.waitForStarted(5000) || !TestSupport::waitUntil([&] { return m_bus.canReadLine(); })) {
        m_error = QStringLiteral("dbus-daemon did not start");
        return false;
    }
    m_busAddress = QString::fromUtf8(m_bus.readLine()).trimmed();

    if (!startHelper(m_windowManager, QStringLiteral("openbox"), { QStringLiteral("--sm-disable") }))
        return false;
    // A window manager owns this selection while it manages screen 0, so an owner means that
    // openbox is in charge.
    if (!TestSupport::waitUntil([&] { return selectionOwned("WM_S0"); })) {
        m_error = QStringLiteral("openbox did not take the screen");
        return false;
    }
    if (!options.tray)
        return true;
    if (!startHelper(m_tray, QStringLiteral("trayer"),
            { QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"), QStringLiteral("right"),
                QStringLiteral("--widthtype"), QStringLiteral("request"), QStringLiteral("--height"),
                QStringLiteral("24"), QStringLiteral("--transparent"), QStringLiteral("true"),
                QStringLiteral("--alpha"), QStringLiteral("0"), QStringLiteral("--tint"), options.trayTint,
                QStringLiteral("--SetDockType"), QStringLiteral("true") }))
        return false;
    // Icons find the tray through this selection; its owner is the window they dock with.
    if (!TestSupport::waitUntil([&] { return selectionOwned("_NET_SYSTEM_TRAY_S0"); })) {
        m_error = QStringLiteral("trayer did not take the tray selection");
        return false;
    }
    if (options.trayForeground) {
        Display* d = dpy(m_display);
        const Window manager = XGetSelectionOwner(d, XInternAtom(d, "_NET_SYSTEM_TRAY_S0", False));
        const QColor c = *options.trayForeground;
        long colours[12] = {};
        // Four colours of three channels each, all set to the same foreground. Channels have 16
        // bits here, and 257 stretches 0 to 255 over the full range: 255 becomes 65535, 128
        // becomes 32896.
        for (int i = 0; i < 12; i += 3) {
            colours[i] = c.red() * 257;
            colours[i + 1] = c.green() * 257;
            colours[i + 2] = c.blue() * 257;
        }
        // Format 32 data is passed as an array of longs, which is why colours is not an array of
        // 32-bit integers.
        XChangeProperty(d, manager, XInternAtom(d, "_NET_SYSTEM_TRAY_COLORS", False), XA_CARDINAL, 32, PropModeReplace,
            reinterpret_cast<unsigned char*>(colours), 12);
        // Waits until the server has handled the change, so a program started next already finds
        // the colours.
        XSync(d, False);
    }
    return true;
}

// Complete only once start() has read the bus address, which is empty before that.
QProcessEnvironment DesktopSession::environment() const
{
    QProcessEnvironment env = TessoryHarness::environment();
    env.insert(QStringLiteral("DISPLAY"), m_xvfb.displayName());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_busAddress);
    return env;
}

bool DesktopSession::selectionOwned(const char* selection) const
{
    Display* d = dpy(m_display);
    return XGetSelectionOwner(d, XInternAtom(d, selection, False)) != None;
}

QList<DesktopSession::WindowId> DesktopSession::clients(const std::optional<QString>& title) const
{
    Display* d = dpy(m_display);
    QList<WindowId> found;
    const Window root = DefaultRootWindow(d);
    for (unsigned long window : longs(windowProperty(d, root, "_NET_CLIENT_LIST", XA_WINDOW))) {
        // A window that vanished since the list was read gives an empty name, so it does not match
        // a title that has text.
        const QByteArray name = windowProperty(d, window, "_NET_WM_NAME", XInternAtom(d, "UTF8_STRING", False));
        if (!title || QString::fromUtf8(name) == *title)
            found.append(window);
    }
    return found;
}

// Viewable means that the window and all its ancestors are mapped; being covered by another window
// does not matter. A window that is gone counts as not viewable.
bool DesktopSession::isViewable(WindowId window) const
{
    XWindowAttributes attributes;
    return XGetWindowAttributes(dpy(m_display), window, &attributes) && attributes.map_state == IsViewable;
}

// The property's type is the atom of the same name, and its first value is the state. Without the
// property the answer is false.
bool DesktopSession::isIconic(WindowId window) const
{
    Display* d = dpy(m_display);
    const Atom wmState = XInternAtom(d, "WM_STATE", False);
    const QList<unsigned long> state = longs(windowProperty(d, window, "WM_STATE", wmState));
    return !state.isEmpty() && state.first() == IconicState;
}

// 0 stands for no active window, whether the property is missing or itself holds 0.
DesktopSession::WindowId DesktopSession::activeWindow() const
{
    Display* d = dpy(m_display);
    const QList<unsigned long> active = longs(windowProperty(d, DefaultRootWindow(d), "_NET_ACTIVE_WINDOW", XA_WINDOW));
    return active.isEmpty() ? 0 : active.first();
}

DesktopSession::WindowId DesktopSession::transientFor(WindowId window) const
{
    Window parent = 0;
    return XGetTransientForHint(dpy(m_display), window, &parent) ? parent : 0;
}

// The position in the attributes is relative to the parent, which may be the window manager's
// frame, so the window's own corner is translated to the root. The result covers the client area
// without the frame.
QRect DesktopSession::geometry(WindowId window) const
{
    Display* d = dpy(m_display);
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(d, window, &attributes))
        return {};
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(d, window, DefaultRootWindow(d), 0, 0, &x, &y, &child);
    return QRect(x, y, attributes.width, attributes.height);
}

QSize DesktopSession::screenSize() const
{
    Display* d = dpy(m_display);
    return QSize(DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d)));
}

// The tray is 24 pixels high and its icon square, so the middle of the rightmost icon is 12 from
// both edges: (1268, 12) on the 1280 wide screen.
QPoint DesktopSession::trayIconCentre() const
{
    return QPoint(screenSize().width() - 12, 12);
}

void DesktopSession::requestClose(WindowId window) const
{
    Display* d = dpy(m_display);
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(d, "_NET_CLOSE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = CurrentTime;
    event.xclient.data.l[1] = 2; // from a pager or the user's own tools
    // Sent to the root window with these masks, the event reaches the window manager, which then
    // deals with the window itself.
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XSync(d, False);
}

// The area has to lie wholly on the screen; otherwise the server refuses and the image comes back
// null.
QImage DesktopSession::grab(const QRect& area) const
{
    Display* d = dpy(m_display);
    XImage* image = XGetImage(d, DefaultRootWindow(d), area.x(), area.y(), unsigned(area.width()),
        unsigned(area.height()), AllPlanes, ZPixmap);
    if (!image)
        return {};
    QImage result(area.size(), QImage::Format_RGB32);
    for (int y = 0; y < area.height(); ++y) {
        // Keeps the 24 colour bits, which fits the 24-bit screen that start() asks for.
        for (int x = 0; x < area.width(); ++x)
            result.setPixel(x, y, QRgb(XGetPixel(image, x, y) & 0xffffff));
    }
    XDestroyImage(image);
    return result;
}

QString DesktopSession::artefactDirectory()
{
    const QString dir = TestSupport::buildPath(QStringLiteral("test-artefacts/desktop"));
    QDir().mkpath(dir);
    return dir;
}

QString DesktopSession::screenshotPath(const QString& name) const
{
    return QDir(artefactDirectory()).filePath(name + QStringLiteral(".png"));
}

// The old picture is removed first, so one from an earlier run cannot pass for this one. The image
// is null when the tool fails.
QImage DesktopSession::screenshot(const QString& name)
{
    const QString path = screenshotPath(name);
    QFile::remove(path);
    if (!run(QStringLiteral("import"), { QStringLiteral("-window"), QStringLiteral("root"), path }))
        return {};
    return QImage(path);
}

// Needs no display, since it only reads a file. A tool that is missing or takes over 20 seconds
// gives the same empty text as a picture without a code.
QString DesktopSession::decodeQr(const QString& path)
{
    QProcess zbar;
    zbar.start(QStringLiteral("zbarimg"), { QStringLiteral("--raw"), QStringLiteral("-q"), path });
    if (!zbar.waitForFinished(20000))
        return {};
    return QString::fromUtf8(zbar.readAllStandardOutput()).trimmed();
}

// True only for a normal exit with code 0. A tool still running after 20 seconds is killed and
// counts as failed, so commands that stay open do not belong here.
bool DesktopSession::run(const QString& program, const QStringList& arguments) const
{
    QProcess tool;
    tool.setProcessEnvironment(environment());
    tool.start(program, arguments);
    if (!tool.waitForStarted(10000))
        return false;
    if (!TestSupport::waitUntil([&] { return tool.state() == QProcess::NotRunning; }, 20000)) {
        tool.kill();
        tool.waitForFinished(2000);
        return false;
    }
    return tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}
