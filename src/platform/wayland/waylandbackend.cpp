/*
 * Builds the Wayland input backend around one compositor connection, which the keyboard and the
 * clipboard share. The probe gets the connection's state and display name together with the
 * reason.
 */
#include "platform/wayland/waylandbackend.h"

#include "diagnostics/log.h"
#include "platform/wayland/waylandclipboard.h"
#include "platform/wayland/waylandconnection.h"
#include "platform/wayland/waylandfrontmost.h"
#include "platform/wayland/waylandkeyboardsynthesizer.h"
#include "platform/wayland/waylandpermissionprobe.h"

namespace {

QString offered(bool yes)
{
    return yes ? QStringLiteral("有") : QStringLiteral("无");
}

} // namespace

InputBackend waylandBackend(const QString& reason)
{
    auto connection = std::make_shared<WaylandConnection>();
    // An unusable connection is logged but does not stop the construction: the parts are still
    // made, and the clipboard then has no device and refuses writes.
    if (!connection->isUsable()) {
        Log(QStringLiteral("[Wayland] 无法连接合成器（") + connection->displayName() + QStringLiteral("）"));
    } else {
        const auto state = connection->state();
        Log(QStringLiteral("[Wayland] 已连接合成器 ") + connection->displayName() + QStringLiteral("：虚拟键盘=")
            + offered(state->hasVirtualKeyboardManager) + QStringLiteral(" 剪贴板控制=")
            + offered(state->hasDataControl) + QStringLiteral(" 座位=") + offered(state->hasSeat));
    }
    // Shared ownership keeps the connection alive as long as either of these still holds it.
    auto keyboard = std::make_shared<WaylandKeyboardSynthesizer>(connection);
    auto clipboard = std::make_shared<WaylandClipboard>(connection);
    auto probe = std::make_shared<WaylandPermissionProbe>(connection->state(), connection->displayName(), reason);
    return InputBackend { keyboard, clipboard, createWaylandFrontmostApplication(), probe };
}
