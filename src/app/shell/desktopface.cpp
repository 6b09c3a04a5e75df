#include "app/shell/desktopface.h"

#include "app/model/mainviewmodel.h"
#include "app/model/phonetrust.h"
#include "app/shell/applicationbusservice.h"
#include "app/shell/mainwindowcloseguard.h"
#include "app/shell/trayhostprobe.h"
#include "app/shell/trayitem.h"
#include "delivery/permissionstatus.h"
#include "ui/mainwindow.h"
#include "ui/trayiconart.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>

namespace {

// Every window and dialog (settings, alerts) carries the application's icon, and the desktop can match the windows
// to the installed desktop entry.
void applyApplicationIdentity()
{
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("ltd.olvane.Tessory"), TrayIconArt::applicationIcon()));
    QGuiApplication::setDesktopFileName(QStringLiteral("ltd.olvane.Tessory"));
}

} // namespace

DesktopFace::DesktopFace(MainViewModel& model, AppConfig& config, std::function<void()> quit, QObject* parent)
    : QObject(parent)
    , m_model(model)
    , m_window(std::make_unique<MainWindow>(model))
    , m_tray(std::make_unique<TrayItem>())
    , m_busService(std::make_unique<ApplicationBusService>(QDBusConnection::sessionBus()))
{
    applyApplicationIdentity();
    m_window->setObjectName(QStringLiteral("main"));
    QPointer<MainViewModel> weakModel(&model);
    m_closeGuard = std::make_unique<MainWindowCloseGuard>(
        m_window.get(), config, [weakModel] { return !weakModel || weakModel->isQuitting(); },
        [] { return TrayHostProbe::anyTrayHost(); });

    connect(m_window.get(), &MainWindow::settingsRequested, this, &DesktopFace::settingsRequested);
    connect(m_tray.get(), &TrayItem::showMainWindowRequested, this, &DesktopFace::showMainWindow);
    connect(m_tray.get(), &TrayItem::settingsRequested, this, &DesktopFace::settingsRequested);
    connect(m_tray.get(), &TrayItem::quitRequested, this, [quit] { quit(); });
    PhoneTrust& trust = model.phoneTrust();
    connect(m_tray.get(), &TrayItem::pauseRequested, &trust, &PhoneTrust::setPaused);
    connect(&trust, &PhoneTrust::pausedChanged, m_tray.get(), [this, &trust] { m_tray->setPaused(trust.isPaused()); });
    m_tray->setPaused(trust.isPaused());
    connect(m_busService.get(), &ApplicationBusService::activationRequested, this, &DesktopFace::showMainWindow);

    m_window->installEventFilter(this);

    QPointer<DesktopFace> self(this);
    model.setOpenMainWindowAction([self] {
        if (self)
            self->showMainWindow();
    });
}

DesktopFace::~DesktopFace()
{
    m_model.setOpenMainWindowAction({});
    m_closeGuard.reset();
}

bool DesktopFace::eventFilter(QObject* watched, QEvent* event)
{
    // Nobody looks at the permission while the window is put away, so the periodic re-check rests (the process
    // idles at no cost); received texts still re-check it, and showing the window starts it again.
    if (watched == m_window.get() && event->type() == QEvent::Hide && !event->spontaneous())
        PermissionStatus::shared().stopPermissionRefresh();
    return QObject::eventFilter(watched, event);
}

QAction* DesktopFace::checkForUpdatesAction() const
{
    return m_tray->checkForUpdatesAction();
}

void DesktopFace::start(bool launchedAtLogin)
{
    m_tray->show();
    m_busService->registerOnBus();
    if (!launchedAtLogin) {
        showMainWindow();
        return;
    }
    // At login the window stays away, unless there is no tray to bring it back from.
    if (!TrayHostProbe::anyTrayHost())
        m_window->showMinimized();
}

void DesktopFace::showMainWindow()
{
    m_window->present();
    PermissionStatus::shared().startPermissionRefresh();
}
