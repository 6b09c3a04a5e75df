/*
 * Fits the concrete services to the interfaces the coordinator is written against. The adapters in
 * the unnamed namespace forward calls to one service each and translate its enums and structs
 * where the two sides differ. The ServiceWiring constructor builds the pieces that live as long as
 * the wiring itself. services() then hands out borrowed pointers to them, together with factories
 * through which the coordinator creates and owns its text input, overlay, local server and relay.
 * The wiring therefore has to outlive the coordinator, and textInput() stays null until the
 * makeTextInput factory has run.
 */
#include "app/shell/servicewiring.h"

#include "app/model/apphost.h"
#include "app/model/imageclipboard.h"
#include "app/model/lanserver.h"
#include "app/model/permissiongate.h"
#include "app/model/relayconnection.h"
#include "app/model/textdelivery.h"
#include "app/update/updateannouncer.h"
#include "app/update/websiteupdater.h"
#include "config/appconfig.h"
#include "config/paths.h"
#include "delivery/permissionstatus.h"
#include "delivery/receiptjournal.h"
#include "delivery/singleinstancelock.h"
#include "delivery/textinputservice.h"
#include "net/lan/localwebsocketserver.h"
#include "net/relay/cloudrelayclient.h"
#include "pairing/lanaddressdiscovery.h"
#include "pairing/pairingcodebuilder.h"
#include "platform/clock.h"
#include "platform/dbus/dbusnotificationcenter.h"
#include "platform/dbus/packagekitupdates.h"
#include "platform/dpkgdatabase.h"
#include "platform/inputbackendfactory.h"
#include "platform/processinstancelauncher.h"
#include "platform/xdgautostart.h"
#include "preview/headlesspreviewoverlay.h"
#include "preview/liveinputoverlay.h"
#include "tessoryversion.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QWidget>

#include <chrono>
#include <thread>
#include <unistd.h>

namespace {

// A text that waited too long to go into a window the desktop does not name (see TextInputService).
const QString leftOnClipboardNotice = QStringLiteral("无法确认当前窗口，文字已复制，请按 Ctrl+V 粘贴");

// Puts the local WebSocket server behind the LanServer interface. Callbacks pass through
// setCallbacks once, where each is wrapped so that the coordinator sees only the interface's State
// and Session types and never the server's own.
class LanServerAdapter final : public LanServer {
public:
    void setCallbacks(Callbacks c) override
    {
        m_server.setOnListeningChange(std::move(c.onListeningChange));
        // Wrapped without a test for being set, unlike the session callbacks further down, so the
        // coordinator has to supply it.
        auto onState = std::move(c.onConnectionState);
        m_server.setOnConnectionState([onState](LocalConnectionState state) {
            // With no default branch, a compiler can point out a state that is added to the
            // server's enum but not mapped here.
            switch (state) {
            case LocalConnectionState::disconnected:
                return onState(State::Disconnected);
            case LocalConnectionState::connecting:
                return onState(State::Connecting);
            case LocalConnectionState::connected:
                return onState(State::Connected);
            }
        });
        m_server.setOnConnectionInfo(std::move(c.onConnectionInfo));
        // Each is called only when set: the adapters cost nothing for a callback the coordinator leaves empty.
        if (auto started = std::move(c.onSessionStarted))
            m_server.setOnSessionStarted([started](LanSessionRef ref) { started(session(ref)); });
        if (auto ended = std::move(c.onSessionEnded))
            m_server.setOnSessionEnded([ended](LanSessionRef ref) { ended(session(ref)); });
        if (auto identity = std::move(c.onPhoneIdentity))
            m_server.setOnPhoneIdentity([identity](LanSessionRef ref, QString name, QString maker, QString model) {
                identity(session(ref), name, maker, model);
            });
        if (auto preview = std::move(c.onInputPreview))
            m_server.setOnInputPreview(
                [preview](LanSessionRef ref, InputPreviewMessage message) { preview(session(ref), message); });
        if (auto image = std::move(c.onImageReceived))
            m_server.setOnImageReceived([image](LanSessionRef ref, QByteArray bytes) { image(session(ref), bytes); });
        if (auto text = std::move(c.onTextReceived))
            m_server.setOnTextReceived(
                [text](LanSessionRef ref, CountedText body, std::optional<QString> mode,
                    std::optional<TextOptions> options, QString messageId, DeliveryCompletion completion) {
                    // The completion is moved on rather than copied, so the responsibility for
                    // reporting the outcome of this message travels with the text to whoever
                    // delivers it.
                    text(session(ref), body, mode, options, messageId, std::move(completion));
                });
    }
    void setBrowserToken(const QString& token) override { m_server.setBrowserToken(token); }
    void start(quint16 port) override { m_server.start(port); }
    void stop() override { m_server.stop(); }
    void closeSession(quint64 session, const QString& reason) override { m_server.closeSession(session, reason); }

private:
    // Copies the three fields into the interface's own struct. The id is what closeSession later
    // takes to name the same connection.
    static Session session(const LanSessionRef& ref) { return Session { ref.id, ref.address, ref.browser }; }

    LocalWebSocketServer m_server { Clock::system() };
};

// Puts the cloud relay client behind the RelayConnection interface. It is built with the LAN port
// because the client is also given this computer's local addresses, which are of use to a phone
// only together with the port.
class RelayAdapter final : public RelayConnection {
public:
    explicit RelayAdapter(quint16 lanPort)
    {
        // A function is handed over instead of a list, so the candidates are looked up when the
        // client asks and can follow a change of network after construction.
        m_client.setLanAddressProvider([] { return LanAddressDiscovery::shared().candidates(); }, lanPort);
    }
    void setCallbacks(Callbacks c) override
    {
        auto onState = std::move(c.onState);
        m_client.setOnState([onState](CloudRelayState state) {
            switch (state) {
            case CloudRelayState::Disabled:
                return onState(State::Disabled);
            case CloudRelayState::Disconnected:
                return onState(State::Disconnected);
            case CloudRelayState::Connecting:
                return onState(State::Connecting);
            case CloudRelayState::Connected:
                return onState(State::Connected);
            }
        });
        auto onPeer = std::move(c.onPeerChange);
        m_client.setOnPeerChange([onPeer](const std::optional<CloudRelayPeer>& peer) {
            // An empty optional has to stay empty on the way through: it is how the coordinator
            // learns that there is no peer. Only a peer that is present is converted field by
            // field.
            onPeer(peer ? std::optional<Peer>(Peer { peer->deviceID, peer->name }) : std::nullopt);
        });
        m_client.setOnRelayText(std::move(c.onRelayText));
        m_client.setOnKeyRefused(std::move(c.onKeyRefused));
    }
    void start(const QString& deviceId) override { m_client.start(deviceId); }
    void stop() override { m_client.stop(); }
    void sendDeliveryAck(const QString& messageId, bool delivered, const QString& forDeviceId) override
    {
        m_client.sendDeliveryAck(messageId, delivered, forDeviceId);
    }

private:
    CloudRelayClient m_client;
};

// Puts TextInputService, with the receipt journal inside it, behind the TextDelivery interface.
// The service is held by value, so it lives exactly as long as the adapter that the coordinator
// owns.
class TextInputAdapter final : public TextDelivery {
public:
    TextInputAdapter(InputBackend backend, bool typeKeys)
        : m_service(std::move(backend))
    {
        // The override is only ever switched on. Without the option the service is left alone and
        // keeps its own way of choosing, which passing false could overrule.
        if (typeKeys)
            m_service.setTypeKeysOverride(true);
    }
    bool deliver(const QString& text, const std::optional<QString>& mode, const std::optional<TextOptions>& options,
        const QString& messageId, DeliveryCompletion completion) override
    {
        return m_service.deliver(text, mode, options, messageId, std::move(completion));
    }
    void cancelAll() override { m_service.cancelAll(); }
    bool hasPendingInput() const override { return m_service.hasPendingInput(); }
    std::optional<JournalProblem> journalProblem() const override
    {
        // The problem is copied into the interface's struct, so the caller keeps no reference into
        // the journal, whose problem can change later.
        const auto& problem = m_service.journal().problem();
        return problem
            ? std::optional<JournalProblem>(JournalProblem { problem->file, problem->reason, problem->unreadable })
            : std::nullopt;
    }
    void setOnJournalProblemChanged(std::function<void()> callback) override
    {
        m_service.journal().setOnProblemChanged(std::move(callback));
    }
    JournalReset resetJournal() override
    {
        // Failed leaves the switch and shares the return at the end, so a value without a case
        // would also be reported as a failure and not as a success.
        switch (m_service.journal().reset()) {
        case ReceiptJournal::ResetOutcome::NotNeeded:
            return JournalReset::NotNeeded;
        case ReceiptJournal::ResetOutcome::Reset:
            return JournalReset::Reset;
        case ReceiptJournal::ResetOutcome::Failed:
            break;
        }
        return JournalReset::Failed;
    }
    // Gives the wiring the concrete service, whose textLeftOnClipboard signal it connects to and
    // which the TextDelivery interface does not offer.
    TextInputService& service() { return m_service; }

private:
    TextInputService m_service;
};

// Holds no state: the calls go to the process-wide PermissionStatus, so the coordinator sees the
// same status as code that uses the shared object directly.
class PermissionAdapter final : public PermissionGate {
public:
    QCoro::Task<bool> refreshPermissionStatus() override { return status().refreshPermissionStatus(); }
    bool canPostEvents() const override { return status().canPostEvents(); }
    bool axTrusted() const override { return status().axTrusted(); }
    QString permissionDiagnostics() const override { return status().permissionDiagnostics(); }
    QString applicationDisplayName() const override { return PermissionStatus::applicationDisplayName(); }
    QString missingPermissionText() const override { return status().missingPermissionText(); }
    void startPermissionRefresh() override { status().startPermissionRefresh(); }
    void stopPermissionRefresh() override { status().stopPermissionRefresh(); }

private:
    static PermissionStatus& status() { return PermissionStatus::shared(); }
};

// Accepts image bytes for the clipboard that the input backend also uses; the shared pointer keeps
// that clipboard alive for as long as either of them needs it.
class ClipboardImageAdapter final : public ImageClipboard {
public:
    explicit ClipboardImageAdapter(std::shared_ptr<Clipboard> clipboard)
        : m_clipboard(std::move(clipboard))
    {
    }
    bool setImage(const QByteArray& bytes) override
    {
        // The type is detected from the bytes themselves, as no file name or declared type comes
        // with them. PNG data gives image/png and goes on under that type; plain text gives
        // text/plain, so the method returns false and the clipboard keeps what it had.
        const QMimeType type = QMimeDatabase().mimeTypeForData(bytes);
        if (!type.name().startsWith(QLatin1String("image/")))
            return false;
        return m_clipboard->setImage(bytes, type.name());
    }

private:
    std::shared_ptr<Clipboard> m_clipboard;
};

// Answers the coordinator's questions about its own process: version, path, arguments, lock,
// windows and ways to end. The window methods also have to work in a headless run, where there may
// be no QApplication to ask.
class ProcessAppHost final : public AppHost {
public:
    // The executable's path is resolved once, at construction, and kept. After an upgrade has
    // replaced the file on disk, /proc/self/exe refers to the deleted one and would no longer give
    // a path that can be started.
    ProcessAppHost(QStringList arguments, bool headless)
        : m_arguments(std::move(arguments))
        , m_headless(headless)
        , m_executable(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath())
    {
        // canonicalFilePath() is empty when the link cannot be resolved, for example without a
        // mounted /proc; Qt's own idea of the path then stands in.
        if (m_executable.isEmpty())
            m_executable = QCoreApplication::applicationFilePath();
    }
    QString shortVersion() const override { return QStringLiteral(TESSORY_VERSION); }
    qint64 processId() const override { return QCoreApplication::applicationPid(); }
    void scheduleForcedExit(int delayMs) override
    {
        // A thread of its own keeps the deadline even when the event loop is blocked or has
        // already ended. _exit skips destructors and exit handlers, so a service that hangs while
        // stopping cannot hold the process. If the process ends sooner, the detached thread simply
        // ends with it.
        std::thread([delayMs] {
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            ::_exit(0);
        }).detach();
    }
    void requestTerminate() override { QCoreApplication::quit(); }
    bool isMainWindowInFront() const override
    {
        // Widget calls need a QApplication; with a plain QCoreApplication there are no windows, so
        // the answer is false before any of them is touched.
        if (m_headless || !qobject_cast<QApplication*>(QCoreApplication::instance()))
            return false;
        if (QGuiApplication::applicationState() != Qt::ApplicationActive)
            return false;
        // The main window is recognised by its exact title, so changing that title means changing
        // this test too. A settings window in front does not count by itself, but the method still
        // returns true if the main window is visible behind it.
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window->windowTitle() == QLatin1String("Tessory") && window->isVisible() && !window->isMinimized())
                return true;
        }
        return false;
    }
    void endAttachedSheets() override
    {
        if (m_headless || !qobject_cast<QApplication*>(QCoreApplication::instance()))
            return;
        if (QWidget* modal = QApplication::activeModalWidget())
            modal->close();
    }
    // Where this instance was started from: after an upgrade replaced the file, the restart starts the new one.
    QString executablePath() const override { return m_executable; }
    QStringList arguments() const override { return m_arguments; }
    // The leading :: is needed: inside the class the bare name means this method, which would then
    // call itself without end.
    bool acquireSingleInstanceLock() override { return ::acquireSingleInstanceLock(); }
    void releaseSingleInstanceLock() override { ::releaseSingleInstanceLock(); }

private:
    QStringList m_arguments;
    bool m_headless;
    QString m_executable;
};

} // namespace

// Members are initialised in the order the header declares them, and later ones use earlier ones:
// the image clipboard takes its clipboard from m_backend, the login item and the updater ask
// m_host for path and version, and the announcer refers to the updater and the notifications.
ServiceWiring::ServiceWiring(const CommandLineOptions& options, const InputChoice& input, bool headless)
    : m_options(options)
    , m_headless(headless)
    , m_backend(createInputBackend(input))
    , m_host(std::make_unique<ProcessAppHost>(options.restartArguments(), headless))
    , m_permission(std::make_unique<PermissionAdapter>())
    , m_imageClipboard(std::make_unique<ClipboardImageAdapter>(m_backend.clipboard))
    , m_notifications(std::make_unique<DBusNotificationCenter>())
    , m_loginItem([this] {
        // Built in a lambda because the entry needs one more call before it is stored behind the
        // LoginItem interface, which the rest of the program sees.
        auto entry = std::make_unique<XdgAutostart>(
            m_host->executablePath(), QDir(Paths::configHome()).filePath(QStringLiteral("autostart")));
        entry->addMissingTryExec();
        return entry;
    }())
    , m_launcher(std::make_unique<ProcessInstanceLauncher>([] { return qint64(singleInstanceLockHolder()); }))
    , m_updater(std::make_unique<WebsiteUpdater>(AppConfig::shared(), Clock::system(), m_host->shortVersion()))
    , m_updateAnnouncer(std::make_unique<UpdateAnnouncer>(*m_updater, *m_notifications, !headless))
{
    // Installed by the package: its updates come from where the package came from, through the package manager.
    if (DpkgDatabase().packageOwns(QStringLiteral("tessory"), m_host->executablePath()))
        m_updater->setPackageUpdates(std::make_unique<PackageKitUpdates>(
            QDBusConnection::systemBus(), Clock::system(), QStringLiteral("tessory")));
}

// Defined here, where the members' types are complete. The header only declares them, and a
// unique_ptr cannot delete an incomplete type.
ServiceWiring::~ServiceWiring() = default;

// The plain pointers stay owned by the wiring or by process-wide singletons. What the factories
// return belongs to the caller, and since two of them capture this, they may run only while the
// wiring exists.
MainViewModelServices ServiceWiring::services()
{
    MainViewModelServices s;
    s.clock = &Clock::system();
    s.config = &AppConfig::shared();
    s.permission = m_permission.get();
    s.addresses = &LanAddressDiscovery::shared();
    s.imageClipboard = m_imageClipboard.get();
    s.notifications = m_notifications.get();
    s.loginItem = m_loginItem.get();
    s.launcher = m_launcher.get();
    s.host = m_host.get();
    s.updater = m_updater.get();
    s.makeTextInput = [this]() -> std::unique_ptr<TextDelivery> {
        auto adapter = std::make_unique<TextInputAdapter>(m_backend, m_options.typeKeys);
        // Kept as a borrowed pointer beside the adapter, which goes to the coordinator. A second
        // call of the factory would make textInput() point to the newer service.
        m_textInput = &adapter->service();
        // The wiring outlives the coordinator that owns the service.
        NotificationCenter* notifications = m_notifications.get();
        // The service is both sender and context object, so the connection disappears with it and
        // the wiring has nothing to disconnect.
        QObject::connect(m_textInput, &TextInputService::textLeftOnClipboard, m_textInput,
            [notifications] { notifications->post(QStringLiteral("Tessory"), leftOnClipboardNotice); });
        return adapter;
    };
    s.makeOverlay = [this]() -> std::unique_ptr<PreviewOverlay> {
        // A headless run gets an overlay that needs no window; the choice is made here so that the
        // coordinator uses both in the same way.
        if (m_headless)
            return std::make_unique<HeadlessPreviewOverlay>(Clock::system());
        return std::make_unique<LiveInputOverlay>(Clock::system());
    };
    s.makeLocalServer = [] { return std::make_unique<LanServerAdapter>(); };
    // The port is copied into the lambda, so this factory does not depend on the wiring's members.
    // It is the same lanPort that s.port carries below, which keeps the addresses given to the
    // relay in step with the server.
    s.makeRelay = [port = m_options.lanPort] { return std::make_unique<RelayAdapter>(port); };
    s.port = m_options.lanPort;
    s.restartMarkerPath = QDir(Paths::configDirectory()).filePath(QStringLiteral("accessibility-restart.pending"));
    // Folders, not files: for a receipts file /a/b/receipts the entry is /a/b. Two entries can be
    // equal when the files share a folder.
    s.storageFolders = { Paths::configDirectory(), QFileInfo(Paths::userDefaultsFile()).absolutePath(),
        QFileInfo(Paths::receiptsFile()).absolutePath() };
    s.computerName = PairingCodeBuilder::computerName();
    s.trustedPhonesPath = Paths::trustedPhonesFile();
    s.browserTokenFile = Paths::browserTokenFile();
    return s;
}
