#pragma once

#include <QColor>

#include <optional>

// Whether anything on this desktop can show a tray item: a StatusNotifierWatcher on the session bus, or an XEmbed
// system tray owning _NET_SYSTEM_TRAY_S<screen> on the X display. Asked afresh each time: panels come and go.
class TrayHostProbe {
public:
    static bool statusNotifierWatcherPresent();
    static bool xembedTrayPresent();
    static bool anyTrayHost() { return statusNotifierWatcherPresent() || xembedTrayPresent(); }
    // The foreground colour an XEmbed tray asks its icons to use (_NET_SYSTEM_TRAY_COLORS), when it says.
    static std::optional<QColor> xembedForeground();
};
