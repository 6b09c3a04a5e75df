#include "platform/x11/x11panelwindow.h"

#include <QGuiApplication>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <xcb/xcb.h>

namespace {

constexpr unsigned long allDesktops = 0xFFFFFFFF;

Display* display()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->display() : nullptr;
}

// The 32-bit items of a window property (longs, as Xlib hands them out).
QList<unsigned long> property(Display* dpy, WId window, Atom name, Atom type)
{
    QList<unsigned long> items;
    Atom actual = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy, Window(window), name, 0, 1024, False, type, &actual, &format, &count, &after, &data)
            == Success
        && data) {
        if (actual == type && format == 32) {
            const auto* values = reinterpret_cast<const unsigned long*>(data);
            // 32 bits each, however Xlib widened them.
            for (unsigned long i = 0; i < count; ++i)
                items.append(values[i] & 0xFFFFFFFFUL);
        }
        XFree(data);
    }
    return items;
}

} // namespace

bool X11PanelWindow::isCompositing()
{
    Display* dpy = display();
    if (!dpy)
        return true;
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(DefaultScreen(dpy));
    const Atom selection = XInternAtom(dpy, name.constData(), False);
    return XGetSelectionOwner(dpy, selection) != None;
}

void X11PanelWindow::markStickyOutsideTaskLists(WId window)
{
    Display* dpy = display();
    if (!dpy || !window)
        return;
    const Atom stateAtom = XInternAtom(dpy, "_NET_WM_STATE", False);
    const Atom wanted[] = { XInternAtom(dpy, "_NET_WM_STATE_STICKY", False),
        XInternAtom(dpy, "_NET_WM_STATE_SKIP_TASKBAR", False), XInternAtom(dpy, "_NET_WM_STATE_SKIP_PAGER", False) };

    // Keep what is there (Qt adds "above" for a stays-on-top window from the same property).
    QList<unsigned long> states = property(dpy, window, stateAtom, XA_ATOM);
    for (const Atom state : wanted) {
        if (!states.contains(state))
            states.append(state);
    }
    XChangeProperty(dpy, Window(window), stateAtom, XA_ATOM, 32, PropModeReplace,
        reinterpret_cast<const unsigned char*>(states.constData()), int(states.size()));
    // Some window managers (openbox) take the workspace from _NET_WM_DESKTOP alone, and without it put the window
    // on the current one only.
    XChangeProperty(dpy, Window(window), XInternAtom(dpy, "_NET_WM_DESKTOP", False), XA_CARDINAL, 32, PropModeReplace,
        reinterpret_cast<const unsigned char*>(&allDesktops), 1);
    XFlush(dpy);
}

void X11PanelWindow::followNativeEvent(WId window, const QByteArray& eventType, void* message)
{
    if (eventType != "xcb_generic_event_t" || !message)
        return;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
        return;
    const auto* notify = static_cast<const xcb_property_notify_event_t*>(message);
    Display* dpy = display();
    if (!dpy || notify->window != window || notify->state != XCB_PROPERTY_NEW_VALUE)
        return;
    // The manager writes the two properties in its own order; whichever comes last decides.
    const Atom stateAtom = XInternAtom(dpy, "_NET_WM_STATE", False);
    const Atom desktopAtom = XInternAtom(dpy, "_NET_WM_DESKTOP", False);
    if (notify->atom != stateAtom && notify->atom != desktopAtom)
        return;
    const Atom sticky = XInternAtom(dpy, "_NET_WM_STATE_STICKY", False);
    if (property(dpy, window, stateAtom, XA_ATOM).contains(sticky)
        || property(dpy, window, desktopAtom, XA_CARDINAL) != QList<unsigned long> { allDesktops })
        return;
    // Only where the manager already keeps the window on every workspace: the property then says what is true.
    XChangeProperty(dpy, Window(window), stateAtom, XA_ATOM, 32, PropModeAppend,
        reinterpret_cast<const unsigned char*>(&sticky), 1);
    XFlush(dpy);
}
