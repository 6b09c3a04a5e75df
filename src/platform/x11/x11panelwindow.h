#pragma once

#include <QWindow>

// What a floating panel needs from the X server beyond Qt: whether a compositing manager draws translucency, and
// the EWMH states that keep a panel on every workspace and out of task lists. Harmless off X11.
class X11PanelWindow {
public:
    // True when the screen's _NET_WM_CM_S<n> selection has an owner, or when this is not X11 at all.
    static bool isCompositing();
    // Adds sticky, skip-taskbar and skip-pager to the window's _NET_WM_STATE and puts it on every workspace
    // (_NET_WM_DESKTOP 0xFFFFFFFF) before it is mapped (a window manager reads both at map time and drops them when
    // the window is withdrawn, so call it before every show).
    static void markStickyOutsideTaskLists(WId window);
    // For the window's native events: when the window manager rewrites _NET_WM_STATE of a window it keeps on every
    // workspace without the sticky state (openbox does), adds it back, so that pagers and task lists see it.
    static void followNativeEvent(WId window, const QByteArray& eventType, void* message);
};
