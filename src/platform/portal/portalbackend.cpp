#include "platform/portal/portalbackend.h"

#include "config/paths.h"
#include "delivery/permissionstatus.h"
#include "platform/clock.h"
#include "platform/portal/portalkeyboardsynthesizer.h"
#include "platform/portal/portalpermissionprobe.h"
#include "platform/portal/remotedesktopsession.h"
#include "platform/portal/xwaylandclipboard.h"
#include "platform/wayland/waylandfrontmost.h"

#include <QCoreApplication>
#include <QDir>
#include <QPointer>

namespace {

QString restoreTokenFile()
{
    return QDir(Paths::configDirectory()).filePath(QStringLiteral("remote-desktop-restore-token"));
}

std::shared_ptr<Clipboard> portalClipboard()
{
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
