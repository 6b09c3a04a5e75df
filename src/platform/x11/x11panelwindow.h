#pragma once

#include <QWindow>

// What a floating panel needs from the X server beyond Qt: whether a compositing manager draws translucency, and
// the EWMH states that keep a panel on every workspace and out of task lists. Harmless off X11.
class X11PanelWindow {
public:
    // True when the screen's _NET_WM_CM_S<n> selection has an owner, or when this is not X11 at all.
    static bool isCompositing();
    // Adds sticky, skip-taskbar and skip-pager to the window's _NET_WM_STATE before it is mapped (a window manager
    // reads the property at map time and drops it when the window is withdrawn, so call it before every show).
    static void markStickyOutsideTaskLists(WId window);
};
