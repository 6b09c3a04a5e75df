/*
 * Asks D-Bus and X11 directly which tray hosts exist and keeps no state between calls. The XEmbed
 * queries take Qt's X connection, then look up the window owning the tray selection, and give up
 * at the first step that yields nothing. The colour query goes on to read a property of that
 * window.
 */
#include "app/shell/trayhostprobe.h"

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QGuiApplication>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

Display* display()
{
    // Null without a QGuiApplication or on a platform other than X11, such as Wayland; the XEmbed
    // queries then report no tray.
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->display() : nullptr;
}

Window trayManager(Display* dpy)
{
    // Each X screen has its own tray selection: screen 0 gives _NET_SYSTEM_TRAY_S0.
    const QByteArray name = "_NET_SYSTEM_TRAY_S" + QByteArray::number(DefaultScreen(dpy));
    return XGetSelectionOwner(dpy, XInternAtom(dpy, name.constData(), False));
}

} // namespace

bool TrayHostProbe::statusNotifierWatcherPresent()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return false;
    return bus.interface()->isServiceRegistered(QStringLiteral("org.kde.StatusNotifierWatcher")).value();
}

bool TrayHostProbe::xembedTrayPresent()
{
    Display* dpy = display();
    return dpy && trayManager(dpy) != None;
}

std::optional<QColor> TrayHostProbe::xembedForeground()
{
    Display* dpy = display();
    if (!dpy)
        return std::nullopt;
    const Window manager = trayManager(dpy);
    if (manager == None)
        return std::nullopt;
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // Red, green and blue of the foreground come first, 16 bits each; the error, warning and success colours follow.
    const int status = XGetWindowProperty(dpy, manager, XInternAtom(dpy, "_NET_SYSTEM_TRAY_COLORS", False), 0, 12,
        False, XA_CARDINAL, &type, &format, &count, &after, &data);
    std::optional<QColor> colour;
    // Success alone is not enough: a missing property also succeeds, with type None and no items.
    if (status == Success && type == XA_CARDINAL && format == 32 && count >= 3 && data) {
        // Xlib returns 32-bit items as longs, which are 64 bits wide on 64-bit Linux, so a quint32
        // pointer would misread them.
        const auto* values = reinterpret_cast<const unsigned long*>(data);
        colour = QColor::fromRgba64(quint16(values[0]), quint16(values[1]), quint16(values[2]));
    }
    if (data)
        XFree(data);
    return colour;
}
