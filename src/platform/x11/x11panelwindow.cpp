#include "platform/x11/x11panelwindow.h"

#include <QGuiApplication>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

Display* display()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->display() : nullptr;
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
    QList<Atom> states;
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(
            dpy, Window(window), stateAtom, 0, 1024, False, XA_ATOM, &type, &format, &count, &after, &data)
            == Success
        && data) {
        if (type == XA_ATOM && format == 32) {
            const auto* atoms = reinterpret_cast<const Atom*>(data);
            for (unsigned long i = 0; i < count; ++i)
                states.append(atoms[i]);
        }
        XFree(data);
    }
    for (const Atom state : wanted) {
        if (!states.contains(state))
            states.append(state);
    }
    XChangeProperty(dpy, Window(window), stateAtom, XA_ATOM, 32, PropModeReplace,
        reinterpret_cast<const unsigned char*>(states.constData()), int(states.size()));
    XFlush(dpy);
}
