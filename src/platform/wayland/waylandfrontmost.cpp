/*
 * Chooses how to learn the focused application by trying sway IPC, then KWin, then Xwayland, and
 * settles for a reader of unknown windows. Callers share the chosen reader through a weak pointer
 * for as long as one of them holds it.
 */
#include "platform/wayland/waylandfrontmost.h"

#include "diagnostics/log.h"
#include "platform/wayland/kwinfrontmostapplication.h"
#include "platform/wayland/swayfrontmostapplication.h"
#include "platform/wayland/unknownfrontmostapplication.h"
#include "platform/wayland/xwaylandfrontmostapplication.h"
#include "platform/x11/x11display.h"

#include <QDBusConnection>

namespace {

std::shared_ptr<FrontmostApplication> choose()
{
    // By what the desktop answers, not by its name.
    const QString swaySocket = qEnvironmentVariable("SWAYSOCK");
    if (SwayFrontmostApplication::reachable(swaySocket)) {
        Log(QStringLiteral("[Focus] 通过 sway IPC 读取当前窗口"));
        return std::make_shared<SwayFrontmostApplication>(swaySocket);
    }
    // A null result means KWin cannot serve, and the search goes on. Xwayland comes after it
    // because it recognizes X11 windows alone.
    if (std::shared_ptr<KWinFrontmostApplication> kwin = KWinFrontmostApplication::start(QDBusConnection::sessionBus()))
        return kwin;
    if (probeX11Display().reachable) {
        Log(QStringLiteral("[Focus] 桌面不提供当前窗口，只能认出 Xwayland 窗口；其余按未知窗口处理"));
        return std::make_shared<XwaylandFrontmostApplication>();
    }
    Log(QStringLiteral("[Focus] 桌面不提供当前窗口，按未知窗口处理"));
    return std::make_shared<UnknownFrontmostApplication>();
}

} // namespace

std::shared_ptr<FrontmostApplication> createWaylandFrontmostApplication()
{
    // One reader per process while any backend holds it: KWin's script and its report object exist once.
    static std::weak_ptr<FrontmostApplication> shared;
    std::shared_ptr<FrontmostApplication> reader = shared.lock();
    if (!reader) {
        reader = choose();
        // Storing it weakly does not prolong its life: after the last holder lets go, the next
        // call probes again and may choose differently.
        shared = reader;
    }
    return reader;
}
