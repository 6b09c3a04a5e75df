/*
 * Follows the status the model shows for the LAN phone, the relay and the stored settings, and
 * checks the order of starting, stopping, setup and quitting. The tests play the server and relay
 * by firing their callbacks, then compare texts, colours and the counters kept by the fakes. A LAN
 * phone takes precedence over a relay phone in the status line, and the relay phone takes
 * precedence over a LAN that is merely waiting. Start, stop and quit are called more than once to
 * show that their steps run a single time.
 */
#include "modelfixture.h"

namespace {

using Color = MainViewModel::StatusColor;
using Lan = LanServer::State;
using Relay = RelayConnection::State;

class ModelStatus : public ModelFixture {
protected:
    void lanState(Lan state)
    {
        lan->callbacks.onConnectionState(state);
        settle();
    }
    void lanInfo(const QString& name, const QString& detail, const QString& phoneModel)
    {
        lan->callbacks.onConnectionInfo(name, detail, phoneModel);
        settle();
    }
    // Text, colour and QR hint are checked together because they must agree: the hint is expected
    // exactly when no phone is connected.
    void expectPhone(const QString& text, Color color, bool hint)
    {
        EXPECT_EQ(model().phoneStatusText(), text);
        EXPECT_EQ(model().phoneStatusColor(), color);
        EXPECT_EQ(model().showQRHint(), hint);
    }
};

TEST_F(ModelStatus, BeforeAnyCallbackNothingIsConnectedAndNothingRuns)
{
    expectPhone(QStringLiteral("未连接"), Color::Red, true);
    EXPECT_EQ(model().cloudStatusText(), QStringLiteral("云中继未启用"));
    EXPECT_EQ(model().cloudStatusColor(), Color::Secondary);
    EXPECT_TRUE(model().showStartupSetup());
    EXPECT_FALSE(model().canShowPairing());
    // Building the model must not open a port, contact the relay or check a permission; all of
    // that waits for startServices().
    EXPECT_TRUE(lan->starts.isEmpty());
    EXPECT_TRUE(relay->starts.isEmpty());
    EXPECT_EQ(permission.checks, 0);
}

TEST_F(ModelStatus, AFolderThatCannotBeWrittenIsNamedOnceInTheLogAndTheStatus)
{
    // Below a regular file nothing can be created, not even by root.
    ASSERT_TRUE(TestSupport::writeFile(dir.filePath(QStringLiteral("file")), "x"));
    const QString blocked = dir.filePath(QStringLiteral("file/Tessory"));
    // Set before the first model() call in this test. The blocked folder is listed twice on
    // purpose, so naming it once proves that duplicates are merged.
    storageFolders = { dir.filePath(QStringLiteral("config")), blocked, blocked };
    markLog();
    model().startServices();
    EXPECT_EQ(model().storageWarning(),
        QStringLiteral("无法写入 %1：设置和设备标识只在本次运行中有效，送达记录无法保存。").arg(blocked));
    EXPECT_EQ(logCount(QStringLiteral("[App] 无法写入文件夹 %1 · ").arg(blocked)), 1);
    // A second, wider count over the same log: no other line may repeat the complaint in different
    // words.
    EXPECT_EQ(logCount(QStringLiteral("无法写入")), 1);
}

TEST_F(ModelStatus, LanPhoneFromListenerToDeviceInfoAndBack)
{
    model().startServices();
    lan->callbacks.onListeningChange(true, QStringLiteral("✓ 监听成功 - 端口 8888（绑定所有接口）"));
    lanState(Lan::Connecting);
    EXPECT_EQ(model().listenLine(), QStringLiteral("✓ 监听成功 - 端口 8888（绑定所有接口）"));
    expectPhone(QStringLiteral("等待手机连接"), Color::Secondary, true);

    // Promotion reports the connection before the description; then the server names host and user.
    lanState(Lan::Connected);
    expectPhone(QStringLiteral("已连接"), Color::Green, false);
    lanInfo(QStringLiteral("desk"), QStringLiteral("alice"), QString());
    expectPhone(QStringLiteral("已连接到 desk (alice)"), Color::Green, false);
    // A later description replaces the earlier one, and the phone model, when given, is put before
    // the detail.
    lanInfo(QStringLiteral("Pixel"), QStringLiteral("Google"), QStringLiteral("Pixel 8"));
    expectPhone(QStringLiteral("已连接到 Pixel (Pixel 8 · Google)"), Color::Green, false);

    // The description goes with the connection: a new session starts without one.
    lanState(Lan::Connecting);
    expectPhone(QStringLiteral("等待手机连接"), Color::Secondary, true);
    lanState(Lan::Connected);
    expectPhone(QStringLiteral("已连接"), Color::Green, false);
    lanState(Lan::Disconnected);
    expectPhone(QStringLiteral("未连接"), Color::Red, true);
}

// The model name decides the form: with one, the bracket holds model and detail joined by a dot,
// even if the detail is empty, as in the last case. Without one, the bracket holds the detail
// alone, or is left out when that is empty too.
TEST_F(ModelStatus, ConnectionDescriptions)
{
    const struct {
        QString name, detail, model, expected;
    } cases[] = {
        { "Mi", "Xiaomi", "13T", "已连接到 Mi (13T · Xiaomi)" },
        { "Mi", "Xiaomi", "", "已连接到 Mi (Xiaomi)" },
        { "Mi", "", "", "已连接到 Mi" },
        { "Mi", "", "13T", "已连接到 Mi (13T · )" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(MainViewModel::connectionDescription(c.name, c.detail, c.model), c.expected);
}

TEST_F(ModelStatus, RelayPhoneShowsOnlyWhileNoLanPhoneAndTheRelayIsOn)
{
    config->setCloudEnabled(true);
    model().startServices();
    // The relay is started once and under the stable device id from the settings.
    ASSERT_EQ(relay->starts, QStringList { config->stableRelayDeviceId() });
    relay->callbacks.onState(Relay::Connecting);
    EXPECT_EQ(model().cloudStatusText(), QStringLiteral("连接中继服务器中..."));
    EXPECT_EQ(model().cloudStatusColor(), Color::Yellow);
    relay->callbacks.onState(Relay::Connected);
    EXPECT_EQ(model().cloudStatusText(), QStringLiteral("中继服务器已连接"));
    EXPECT_EQ(model().cloudStatusColor(), Color::Green);

    lanState(Lan::Connected);
    lanInfo(QStringLiteral("desk"), QStringLiteral("alice"), QString());
    // The relay phone arrives while a LAN phone is connected and is remembered without being
    // shown, so it can take over below without a new report.
    relay->callbacks.onPeerChange(RelayConnection::Peer { QStringLiteral("phone-1"), QStringLiteral("Mi") });
    expectPhone(QStringLiteral("已连接到 desk (alice)"), Color::Green, false);

    // The LAN phone leaves: the relay phone takes over the status line.
    lanState(Lan::Connecting);
    expectPhone(QStringLiteral("已连接到 Mi（云端中继）"), Color::Green, false);
    // An empty name and a missing name read the same: the line leaves the name out.
    relay->callbacks.onPeerChange(RelayConnection::Peer { QStringLiteral("phone-1"), QString() });
    expectPhone(QStringLiteral("已连接（云端中继）"), Color::Green, false);
    relay->callbacks.onPeerChange(RelayConnection::Peer { QStringLiteral("phone-1"), std::nullopt });
    expectPhone(QStringLiteral("已连接（云端中继）"), Color::Green, false);

    // A relay that drops its connection drops the peer, and the status falls back to the LAN.
    relay->callbacks.onState(Relay::Disconnected);
    EXPECT_FALSE(model().relayPeer());
    // The LAN was last reported as connecting, so the line returns to waiting and not to
    // disconnected.
    expectPhone(QStringLiteral("等待手机连接"), Color::Secondary, true);
    EXPECT_EQ(model().cloudStatusText(), QStringLiteral("中继服务器未连接"));
    EXPECT_EQ(model().cloudStatusColor(), Color::Secondary);
}

// After a refusal the relay goes on reconnecting, and its ordinary state texts would hide the
// reason within moments. The refusal therefore outranks them until a connection succeeds or the
// settings restart the relay.
TEST_F(ModelStatus, ARefusedKeyStaysInTheRelayStatusThroughTheReconnectsUntilTheRelayTakesUsAgain)
{
    config->setCloudEnabled(true);
    model().startServices();
    const QString refused = QStringLiteral("云中继拒绝了本机：会话已属于另一台电脑");
    relay->callbacks.onState(Relay::Connected);
    relay->callbacks.onKeyRefused(QStringLiteral("desktop key mismatch"));
    EXPECT_EQ(model().cloudStatusText(), refused);
    EXPECT_EQ(model().cloudStatusColor(), Color::Red);
    for (const Relay state : { Relay::Disconnected, Relay::Connecting, Relay::Disconnected }) {
        relay->callbacks.onState(state);
        EXPECT_EQ(model().cloudStatusText(), refused);
    }
    relay->callbacks.onState(Relay::Connected);
    EXPECT_EQ(model().cloudStatusText(), QStringLiteral("中继服务器已连接"));
    // The same state that was covered by the refusal before now shows its own text, so the
    // successful connection really cleared it.
    relay->callbacks.onState(Relay::Connecting);
    EXPECT_EQ(model().cloudStatusText(), QStringLiteral("连接中继服务器中..."));

    // A new relay address is a new start.
    relay->callbacks.onKeyRefused(QStringLiteral("desktop key required"));
    // Here the restart clears the refusal without any successful connection in between.
    model().applySettings({}, true, true);
    relay->callbacks.onState(Relay::Connecting);
    EXPECT_EQ(model().cloudStatusText(), QStringLiteral("连接中继服务器中..."));
}

TEST_F(ModelStatus, SwitchingTheRelayOffInTheSettingsStopsItAndFallsBack)
{
    config->setCloudEnabled(true);
    model().startServices();
    lanState(Lan::Connecting);
    relay->callbacks.onState(Relay::Connected);
    relay->callbacks.onPeerChange(RelayConnection::Peer { QStringLiteral("phone-1"), QStringLiteral("Mi") });
    expectPhone(QStringLiteral("已连接到 Mi（云端中继）"), Color::Green, false);

    // Starting may already have stopped the relay, so the checks below count from this value.
    const int stopsBefore = relay->stops;
    // The arguments are the chosen addresses, whether the relay is on, and whether it is to be
    // restarted. Switching it off also has to drop the relay phone, so the line falls back to the
    // waiting LAN.
    model().applySettings({ QStringLiteral("10.0.0.7") }, false, false);
    EXPECT_EQ(relay->stops, stopsBefore + 1);
    EXPECT_FALSE(config->cloudEnabled());
    EXPECT_EQ(config->selectedIPs(), QStringList { QStringLiteral("10.0.0.7") });
    EXPECT_EQ(model().cloudStatusText(), QStringLiteral("云中继未启用"));
    EXPECT_EQ(model().cloudStatusColor(), Color::Secondary);
    expectPhone(QStringLiteral("等待手机连接"), Color::Secondary, true);
    EXPECT_EQ(model().chosenAddressSet(), QSet<QString> { QStringLiteral("10.0.0.7") });

    // Back on with a restart: stop first, then start.
    model().applySettings({}, true, true);
    EXPECT_EQ(relay->stops, stopsBefore + 2);
    // One start from startServices() and one from the restart.
    EXPECT_EQ(relay->starts.size(), 2);
    // An empty choice means every address, not none: both baseline addresses are in the set again.
    EXPECT_EQ(
        model().chosenAddressSet(), (QSet<QString> { QStringLiteral("10.0.0.7"), QStringLiteral("192.168.1.5") }));

    // A late state report while switched off never shows the relay as running.
    config->setCloudEnabled(false);
    relay->callbacks.onState(Relay::Connected);
    EXPECT_EQ(model().cloudStatusText(), QStringLiteral("云中继未启用"));
}

TEST_F(ModelStatus, StartAndStopRunTheirStepsOnce)
{
    config->setSelectedIPs(QStringList { QStringLiteral("10.0.0.7") });
    markLog();
    model().startServices();
    // The second call must change nothing; the counters and log lines below would otherwise read
    // two.
    model().startServices();
    EXPECT_EQ(lan->starts, QList<quint16> { 8888 });
    EXPECT_EQ(notifications.authorizationRequests, 1);
    EXPECT_EQ(permission.checks, 1);
    // The choice stored in the settings before the start is taken over by the model.
    EXPECT_EQ(model().selectedIPs(), QStringList { QStringLiteral("10.0.0.7") });
    EXPECT_EQ(logCount(QStringLiteral("[App] Tessory 1.2.3 启动 · PID 1000 · 本机端口 8888")), 1);
    EXPECT_EQ(logCount(QStringLiteral("[Log] 已开启本地诊断日志（不记录输入内容）")), 1);
    // The relay is off: it is stopped and shown as disabled.
    EXPECT_TRUE(relay->starts.isEmpty());
    EXPECT_EQ(clock.activeTimerCount() > 0, true);

    model().stopServices();
    // As with the start, a repeated stop must not cancel the delivery or stop the server a second
    // time.
    model().stopServices();
    EXPECT_FALSE(model().isStarted());
    EXPECT_EQ(delivery->cancels, 1);
    EXPECT_EQ(lan->stops, 1);
    EXPECT_EQ(permission.refreshStops, 1);
    EXPECT_EQ(logCount(QStringLiteral("[App] 正在退出并停止网络服务")), 1);
}

TEST_F(ModelStatus, MissingVersionIsLoggedAsUnknown)
{
    // Emptied before the start, because the version is written in the startup line.
    host.version.clear();
    markLog();
    model().startServices();
    EXPECT_EQ(logCount(QStringLiteral("[App] Tessory unknown 启动")), 1);
}

TEST_F(ModelStatus, QuittingTwiceRunsTheQuitSequenceOnce)
{
    model().startServices();
    markLog();
    // Quitting can be asked for along two paths, in either order and repeatedly. The first call
    // runs the sequence, and the counters below show that the others add nothing.
    model().quitApplication();
    model().prepareForQuit();
    model().quitApplication();
    settle();
    EXPECT_EQ(host.forcedExits, QList<int> { 2000 });
    EXPECT_EQ(host.terminations, 1);
    EXPECT_EQ(host.sheetsEnded, 1);
    EXPECT_EQ(logCount(QStringLiteral("[App] 已请求退出 · PID 1000")), 1);
    EXPECT_EQ(logCount(QStringLiteral("[App] 正在退出并停止网络服务")), 1);
    EXPECT_FALSE(model().isStarted());
    EXPECT_TRUE(model().isQuitting());
    // No re-check and no restart after the quit began.
    const int checks = permission.checks;
    model().refreshAccessibility();
    model().restartForAccessibility();
    EXPECT_EQ(permission.checks, checks);
    EXPECT_TRUE(launcher.launches.isEmpty());
}

TEST_F(ModelStatus, BusyWhileTypingListeningSetupShownOrPermissionMissing)
{
    model().startServices();
    // Setup sheet on, although nothing is being typed.
    EXPECT_TRUE(model().isBusy());
    // The result is an error text if something failed, so an empty one means success. Finishing
    // the setup also takes away the only reason for being busy.
    ASSERT_FALSE(model().completeStartupSetup(false, true));
    EXPECT_FALSE(model().isBusy());

    delivery->pending = true;
    EXPECT_TRUE(model().isBusy());
    delivery->pending = false;

    // A visible preview that is still listening counts as busy even with no text waiting for
    // delivery.
    overlay->show(InputPreviewMessage { QStringLiteral("s"), 1, QStringLiteral("hi"), true, true });
    EXPECT_TRUE(model().isBusy());
    overlay->hide();
    EXPECT_FALSE(model().isBusy());
}

TEST_F(ModelStatus, StartupSetupRegistersTheLoginItemOrReportsWhyNot)
{
    // The failure must stop the setup before anything is recorded: the sheet stays, the review is
    // not marked as done and the updater is not started, so the user can try again.
    loginItem.failure = QStringLiteral("no autostart directory");
    EXPECT_EQ(model().completeStartupSetup(true, true), loginItem.failure);
    EXPECT_TRUE(model().showStartupSetup());
    EXPECT_FALSE(config->hasReviewedLoginStartup());
    EXPECT_EQ(updater.starts, 0);

    loginItem.failure.reset();
    // The first argument asks for the login item, the second for automatic updates, which is why
    // the updater ends up with false.
    EXPECT_FALSE(model().completeStartupSetup(true, false));
    EXPECT_TRUE(loginItem.enabled);
    EXPECT_TRUE(config->hasReviewedLoginStartup());
    EXPECT_TRUE(config->autoStart());
    EXPECT_EQ(updater.automatic, false);
    EXPECT_EQ(updater.starts, 1);
    EXPECT_FALSE(model().showStartupSetup());

    // Unchanged state: the login item is left alone.
    const int changes = loginItem.changes;
    EXPECT_FALSE(model().completeStartupSetup(true, true));
    EXPECT_EQ(loginItem.changes, changes);
}

TEST_F(ModelStatus, CallbacksAfterTheModelIsGoneDoNothingButFailTexts)
{
    model().startServices();
    // Copies, so that the callbacks can still be called once the model has been torn down.
    LanServer::Callbacks lanCallbacks = lan->callbacks;
    RelayConnection::Callbacks relayCallbacks = relay->callbacks;
    // Keep the fakes alive past the model by taking the callbacks first.
    std::optional<bool> outcome;
    lanCallbacks.onTextReceived(
        lanPhone, QStringLiteral("x"), std::nullopt, std::nullopt, QString(), [&](bool d) { outcome = d; });
    // The text was received before this point but not yet handled. It must be answered with false,
    // while the state and relay reports sent afterwards simply have no effect.
    TearDownModel();
    settle();
    EXPECT_EQ(outcome, false);
    relayCallbacks.onState(Relay::Connected);
    relayCallbacks.onRelayText(QStringLiteral("{}"), relayPhone);
    lanCallbacks.onConnectionState(Lan::Connected);
    settle();
}

} // namespace
