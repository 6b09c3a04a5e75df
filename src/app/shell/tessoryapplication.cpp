#include "app/shell/tessoryapplication.h"

#include "app/model/mainviewmodel.h"
#include "app/model/phonetrust.h"
#include "app/shell/desktopface.h"
#include "app/shell/phonecommandserver.h"
#include "app/shell/servicewiring.h"
#include "app/shell/terminalstatusprinter.h"
#include "app/update/updateannouncer.h"
#include "app/update/websiteupdater.h"
#include "config/appconfig.h"
#include "delivery/permissionstatus.h"
#include "diagnostics/logbuffer.h"
#include "pairing/lanaddressdiscovery.h"
#include "platform/loginitem.h"
#include "platform/notificationcenter.h"
#include "tessoryversion.h"
#include "ui/settings/desktopsettings.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>

TessoryApplication::TessoryApplication(
    const CommandLineOptions& options, const InputChoice& input, bool headless, QObject* parent)
    : QObject(parent)
    , m_options(options)
    , m_input(input)
    , m_headless(headless)
    , m_wiring(std::make_unique<ServiceWiring>(options, input, headless))
{
    MainViewModelServices services = m_wiring->services();
    LoginItem* loginItem = services.loginItem;
    m_model = std::make_unique<MainViewModel>(std::move(services));

    if (!m_headless) {
        m_face = std::make_unique<DesktopFace>(*m_model, AppConfig::shared(), [this] { requestQuit(); });
        SettingsContext settings;
        settings.model = m_model.get();
        settings.config = &AppConfig::shared();
        settings.loginItem = loginItem;
        settings.updater = &m_wiring->updater();
        settings.announcer = &m_wiring->updateAnnouncer();
        settings.addresses = &LanAddressDiscovery::shared();
        settings.log = &LogBuffer::shared();
        settings.permission = &PermissionStatus::shared();
        settings.shortVersion = QStringLiteral(TESSORY_VERSION);
        settings.buildVersion = QStringLiteral(TESSORY_VERSION);
        m_settings = std::make_unique<DesktopSettings>(settings);
        connect(m_face.get(), &DesktopFace::settingsRequested, m_settings.get(), [this] { m_settings->open(); });
        m_settings->attachCheckForUpdatesAction(m_face->checkForUpdatesAction());
    }

    QPointer<MainViewModel> model(m_model.get());
    QPointer<TessoryApplication> self(this);
    QPointer<UpdateAnnouncer> announcer(&m_wiring->updateAnnouncer());
    m_wiring->notifications().setActionHandler([model, self, announcer](const NotificationCenter::UserInfo& info) {
        const QString action = info.value(QStringLiteral("action"));
        if (action == UpdateAnnouncer::notificationAction) {
            if (announcer)
                announcer->notificationClicked();
            return;
        }
        if (!model)
            return;
        const QString choice = info.value(QStringLiteral("choice"), QStringLiteral("default"));
        if (model->phoneTrust().handleNotificationAction(info, choice)) {
            // A click on the request itself (not on 允许 or 拒绝) opens the window where it is shown.
            if (choice == QLatin1String("default") && self && self->m_face)
                self->m_face->showMainWindow();
            return;
        }
        if (action != QLatin1String("lan-repair"))
            return;
        model->repairLanPairing();
        if (self && self->m_face)
            self->m_face->showMainWindow();
    });
    // The will-terminate path: however the event loop ends, the services stop once, bounded by the forced exit.
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [model] {
        if (model)
            model->prepareForQuit();
    });

    // Login-item reconciliation: once the user has chosen, the entry on disk is what counts.
    AppConfig& config = AppConfig::shared();
    if (config.hasReviewedLoginStartup() && loginItem->isEnabled() != config.autoStart())
        config.setAutoStart(loginItem->isEnabled());

    if (m_headless)
        m_printer = std::make_unique<TerminalStatusPrinter>(*m_model);
    m_commands = std::make_unique<PhoneCommandServer>(m_model->phoneTrust());
}

TessoryApplication::~TessoryApplication()
{
    m_commands.reset();
    m_settings.reset();
    m_face.reset();
    m_printer.reset();
    m_model.reset();
}

void TessoryApplication::start()
{
    if (m_printer)
        m_printer->printAll();
    m_commands->listen(PhoneCommandServer::defaultPath());
    m_model->startServices();
    // Update checks wait while the user is typing, dictating or in the first-run setup.
    QPointer<MainViewModel> busyModel(m_model.get());
    m_wiring->updater().setInputIsBusy([busyModel] { return !busyModel || busyModel->isBusy(); });
    m_wiring->updater().start();
    QPointer<MainViewModel> model(m_model.get());
    // Headless too: a desktop that asks the user answers later, and the status (and the pairing code) follow it.
    connect(&PermissionStatus::shared(), &PermissionStatus::refreshAccessibilityTrust, this, [model] {
        if (model)
            model->refreshAccessibility();
    });
    if (!m_headless) {
        // The periodic re-check runs while the window shows (the face starts it with the window).
        // Becoming active is when the user may have just changed something about the permission.
        connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [model](Qt::ApplicationState state) {
            if (!model || state != Qt::ApplicationActive)
                return;
            model->refreshAccessibility();
            PermissionStatus::shared().startPermissionRefresh();
        });
        m_face->start(m_options.autostart);
    }
}

void TessoryApplication::requestQuit()
{
    m_model->quitApplication();
}

void TessoryApplication::requestRestart()
{
    m_model->restartForAccessibility();
}
