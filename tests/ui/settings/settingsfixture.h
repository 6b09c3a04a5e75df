/*
 * Builds a settings window over a real configuration, log and updater, with fakes for the desktop,
 * the LAN server and, unless a test asks otherwise, the relay. A test first sets the switches it
 * needs, then calls model(), context() or open(), which create the model and the window state on
 * first use and reuse them afterwards. The factories given to the model hand it ownership of the
 * fakes and keep raw pointers, through which the tests play incoming phones and relay messages.
 * Files live in a temporary directory that belongs to the single test.
 */
#pragma once

#include "app/model/modelfixture.h"
#include "app/model/phonetrust.h"
#include "app/update/updateannouncer.h"
#include "app/update/websiteupdater.h"
#include "delivery/permissionstatus.h"
#include "net/relay/cloudrelayclient.h"
#include "net/relay/websocketrelaytask.h"
#include "platform/fake/fakepermissionprobe.h"
#include "ui/elidedlabel.h"
#include "ui/isolatedtext.h"
#include "ui/settings/connectionsettingspage.h"
#include "ui/settings/settingswindow.h"
#include "ui/settings/settingswindowstate.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

// The relay client itself, on the test's configuration, behind the coordinator's interface.
class RealRelay final : public RelayConnection {
public:
    explicit RealRelay(AppConfig& config)
        : m_client(config, Clock::system(), WebSocketRelayTask::factory())
    {
    }
    void setCallbacks(Callbacks c) override
    {
        // Moved into a local first, so that the lambda can hold its own copy after the parameter
        // is gone.
        auto onState = std::move(c.onState);
        // The cast goes through the number, so both enumerations must list their states in the
        // same order. A state inserted in only one of them would compile and report the wrong one.
        m_client.setOnState([onState](CloudRelayState state) { onState(State(int(state))); });
        auto onPeer = std::move(c.onPeerChange);
        m_client.setOnPeerChange([onPeer](const std::optional<CloudRelayPeer>& peer) {
            // No peer stays no peer. Otherwise only the device ID and the name are carried over.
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

// A coordinator on fakes (optionally with the real relay client), its configuration, a log and an updater, and
// the settings window state over them.
class SettingsFixture : public ::testing::Test {
public:
    void SetUp() override
    {
        // A fatal failure in SetUp makes the framework skip the test body, so no test runs without
        // its directory.
        ASSERT_TRUE(dir.isValid());
        config = std::make_unique<AppConfig>(configPath(), dir.filePath(QStringLiteral("defaults.json")));
        log = std::make_unique<LogBuffer>(dir.filePath(QStringLiteral("logs")), &clock);
        probe = std::make_shared<FakePermissionProbe>();
        permissionStatus = std::make_unique<PermissionStatus>(probe, clock);
        updater = std::make_unique<WebsiteUpdater>(*config, clock, QStringLiteral("1.2.3"));
        announcer = std::make_unique<UpdateAnnouncer>(*updater, notifications, true);
    }

    void TearDown() override
    {
        // The window state points at the model through its context, so it has to go first. Left to
        // the destructor the order would be the reverse, because m_model is declared last and
        // members are destroyed from the last to the first.
        state.reset();
        m_model.reset();
    }

    QString configPath() const { return dir.filePath(QStringLiteral("ParluneMac/config.json")); }

    MainViewModel& model()
    {
        // Built on first use, so realRelay, noNetwork and trustedPhonesPath count only when set
        // before the first call, direct or through context() or open(). Changing noNetwork later
        // does not remove the interfaces.
        if (m_model)
            return *m_model;
        if (!noNetwork) {
            interfaces.add(QStringLiteral("eth0"), QStringLiteral("192.168.1.5"));
            interfaces.add(QStringLiteral("wlan0"), QStringLiteral("10.0.0.7"));
        }
        MainViewModelServices s;
        s.clock = &clock;
        s.config = config.get();
        s.permission = &permission;
        s.addresses = &discovery;
        s.imageClipboard = &imageClipboard;
        s.notifications = &notifications;
        s.loginItem = &loginItem;
        s.launcher = &launcher;
        s.host = &host;
        s.updater = updater.get();
        s.makeTextInput = [this] {
            auto d = std::make_unique<FakeTextDelivery>();
            // The model owns the object. The raw pointer stays null until the model calls this
            // factory, and is valid only as long as the model keeps the fake.
            delivery = d.get();
            return d;
        };
        s.makeOverlay = [this] { return std::make_unique<HeadlessPreviewOverlay>(clock); };
        s.makeLocalServer = [this] {
            auto l = std::make_unique<FakeLanServer>();
            lan = l.get();
            return l;
        };
        s.makeRelay = [this]() -> std::unique_ptr<RelayConnection> {
            // On this path relay stays null, so helpers that use it, such as allowRelayPhone(),
            // need realRelay to be false.
            if (realRelay)
                return std::make_unique<RealRelay>(*config);
            auto r = std::make_unique<FakeRelay>();
            relay = r.get();
            return r;
        };
        s.restartMarkerPath = dir.filePath(QStringLiteral("ParluneMac/accessibility-restart.pending"));
        s.computerName = QStringLiteral("desk");
        s.trustedPhonesPath = trustedPhonesPath;
        m_model = std::make_unique<MainViewModel>(std::move(s));
        return *m_model;
    }

    SettingsContext context()
    {
        SettingsContext c;
        c.model = &model();
        c.config = config.get();
        // Read when the context is made. A test that changes the override after the window state
        // exists must reset the state to have it noticed.
        c.loginItem = loginItemOverride ? loginItemOverride : &loginItem;
        c.updater = updater.get();
        c.announcer = announcer.get();
        c.addresses = &discovery;
        c.log = log.get();
        c.permission = permissionStatus.get();
        c.shortVersion = QStringLiteral("1.2.3");
        c.buildVersion = QStringLiteral("42");
        return c;
    }

    SettingsWindow& open(SettingsPage page = SettingsPage::Connection)
    {
        // The state is kept between calls, so a second open() goes through the same state object.
        // The returned reference is good only until the window closes and events have run.
        if (!state)
            state = std::make_unique<SettingsWindowState>(context());
        state->open(page);
        TestSupport::drainEvents();
        return *state->window();
    }

    // Every text the user can read on the widget: labels, buttons, fields and placeholders.
    static QStringList visibleTexts(QWidget* root)
    {
        QStringList texts;
        for (QWidget* w : root->findChildren<QWidget*>()) {
            // Judged relative to root, so the result does not depend on root itself being on the
            // screen, while folded or hidden parts are left out.
            if (!w->isVisibleTo(root))
                continue;
            // The first matching type decides. A line edit gives only its placeholder, so typed
            // text is not in the list, whereas a plain text edit gives its content and falls back
            // to the placeholder when empty.
            if (auto* label = qobject_cast<QLabel*>(w))
                texts += label->text();
            else if (auto* button = qobject_cast<QAbstractButton*>(w))
                texts += button->text();
            else if (auto* line = qobject_cast<QLineEdit*>(w))
                texts += line->placeholderText();
            else if (auto* elided = qobject_cast<ElidedLabel*>(w))
                texts += IsolatedText::plain(elided->text());
            else if (auto* edit = qobject_cast<QPlainTextEdit*>(w))
                texts += edit->toPlainText().isEmpty() ? edit->placeholderText() : edit->toPlainText();
        }
        return texts;
    }
    // A phone on the LAN that sends a text and so asks to type.
    void requestFromLan(quint64 session, const QString& address, const std::optional<PhoneIdentity>& identity)
    {
        // Starting the services comes before the use of lan below, and a second phone in the same
        // test does not start them again.
        if (!model().isStarted())
            model().startServices();
        const LanServer::Session phone { session, address };
        lan->callbacks.onSessionStarted(phone);
        // The identity is reported before the text, so the request raised by the text can already
        // carry it. With nullopt the phone stays unidentified.
        if (identity)
            lan->callbacks.onPhoneIdentity(phone, identity->name, identity->manufacturer, identity->model);
        // The message ID comes from the session, so session 2 sends m-2 and two sessions do not
        // share an ID.
        lan->callbacks.onTextReceived(
            phone, QStringLiteral("x"), std::nullopt, std::nullopt, QStringLiteral("m-%1").arg(session), [](bool) {});
        TestSupport::drainEvents();
    }

    // Phones the user allowed before, as the main window's 允许 lets them in.
    void allowLanPhone(quint64 session, const QString& address, const PhoneIdentity& identity)
    {
        requestFromLan(session, address, identity);
        allowPending();
    }
    void allowRelayPhone(const QString& deviceId, const QString& name)
    {
        // Switched on before the services start, so they start with the relay already enabled.
        config->setCloudEnabled(true);
        if (!model().isStarted())
            model().startServices();
        relay->callbacks.onPeerChange(RelayConnection::Peer { deviceId, name });
        relay->callbacks.onRelayText(
            QStringLiteral(R"({"type":"text","messageId":"r-1","data":{"text":"x"}})"), deviceId);
        TestSupport::drainEvents();
        allowPending();
    }
    void allowPending()
    {
        PhoneTrust& trust = model().phoneTrust();
        // A fatal assertion in a helper returns from the helper only. The calling test goes on,
        // with the failure recorded.
        ASSERT_TRUE(trust.hasPendingRequest());
        ASSERT_TRUE(trust.approve(trust.pendingRequest().id));
        TestSupport::drainEvents();
    }

    template <typename T> static T* named(QWidget* root, const QString& name) { return root->findChild<T*>(name); }
    template <typename T> static T* withText(QWidget* root, const QString& text)
    {
        // Compares the whole text and returns the first match, or null if there is none. Hidden
        // widgets are searched too, which lets a test reach a control on a page that is not
        // showing.
        for (T* w : root->findChildren<T*>()) {
            if (w->text() == text)
                return w;
        }
        return nullptr;
    }

    QTemporaryDir dir;
    // Members that others refer to are declared before them: interfaces before discovery, updater
    // and notifications before announcer. Destruction runs backwards, so the users go first.
    FakeClock clock;
    std::unique_ptr<AppConfig> config;
    FakeNetworkInterfaces interfaces;
    LanAddressDiscovery discovery { interfaces };
    FakePermissionGate permission;
    FakeImageClipboard imageClipboard;
    RecordingNotificationCenter notifications;
    FakeLoginItem loginItem;
    // Not owned. When set, it must outlive the window state that was given it.
    LoginItem* loginItemOverride = nullptr;
    FakeInstanceLauncher launcher;
    FakeAppHost host;
    std::unique_ptr<LogBuffer> log;
    std::shared_ptr<FakePermissionProbe> probe;
    std::unique_ptr<PermissionStatus> permissionStatus;
    std::unique_ptr<WebsiteUpdater> updater;
    // Empty keeps the trusted phones in memory.
    QString trustedPhonesPath;
    FakeLanServer* lan = nullptr;
    std::unique_ptr<UpdateAnnouncer> announcer;
    bool realRelay = false;
    bool noNetwork = false;
    FakeRelay* relay = nullptr;
    FakeTextDelivery* delivery = nullptr;
    std::unique_ptr<SettingsWindowState> state;

private:
    std::unique_ptr<MainViewModel> m_model;
};
