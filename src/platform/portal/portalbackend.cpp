#include "platform/portal/portalbackend.h"

#include "config/paths.h"
#include "delivery/permissionstatus.h"
#include "diagnostics/log.h"
#include "platform/clock.h"
#include "platform/portal/portalkeyboardsynthesizer.h"
#include "platform/portal/portalpermissionprobe.h"
#include "platform/portal/remotedesktopsession.h"
#include "platform/portal/xwaylandclipboard.h"
#include "platform/wayland/waylandclipboard.h"
#include "platform/wayland/waylandconnection.h"
#include "platform/wayland/waylandfrontmost.h"

#include <QCoreApplication>
#include <QDir>
#include <QPointer>

namespace {

QString restoreTokenFile()
{
    return QDir(Paths::configDirectory()).filePath(QStringLiteral("remote-desktop-restore-token"));
}

// The compositor's own clipboard where it lets a background client set it (KWin's data-control), else an X11
// selection owner on Xwayland, which Wayland applications read as well (GNOME offers no data-control).
std::shared_ptr<Clipboard> portalClipboard()
{
    if (WaylandConnection::canConnect()) {
        auto connection = std::make_shared<WaylandConnection>();
        if (connection->isUsable() && connection->state()->hasDataControl) {
            auto clipboard = std::make_shared<WaylandClipboard>(connection);
            if (clipboard->isValid()) {
                Log(QStringLiteral("[剪贴板] 使用合成器的剪贴板控制（data-control）"));
                return clipboard;
            }
        }
    }
    Log(QStringLiteral("[剪贴板] 合成器不提供剪贴板控制，改用 XWayland 剪贴板"));
    return std::make_shared<XwaylandClipboard>();
}

} // namespace

InputBackend portalBackend(const QString& reason)
{
    // One session for the life of the process: the desktop asks (at most) once per run.
    auto* session = new RemoteDesktopSession(QDBusConnection::sessionBus(), RestoreTokenStore(restoreTokenFile()),
        Clock::system(), QCoreApplication::instance());
    const QPointer<RemoteDesktopSession> handle(session);
    auto probe = std::make_shared<PortalPermissionProbe>(session->sharedConsent(), reason, [handle] {
        if (handle)
            handle->start();
    });
    QObject::connect(session, &RemoteDesktopSession::consentChanged, session, [] {
        // The desktop answered, or ended the session: re-read now rather than at the next periodic check, so that
        // a text arriving right after the consent is not refused on the answer from before it.
        PermissionStatus::shared().startPermissionRefresh();
    });
    session->start();
    return InputBackend { std::make_shared<PortalKeyboardSynthesizer>(
                              session, [] { return LayoutKeysyms::fromSession(); }),
        portalClipboard(), createWaylandFrontmostApplication(), probe };
}
