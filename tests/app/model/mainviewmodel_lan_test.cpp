/*
 * Drives the model's periodic check of the machine's network addresses with a fake clock and a
 * fake interface list, and follows what each change does to the pairing code, the in-app notice,
 * the system notification and the log. The first fixture starts the services and pins a baseline
 * of two addresses, so each test only describes what differs from it. A test changes the
 * interfaces, advances the clock by a poll, then reads the results, because nothing is noticed
 * before the clock moves. The last test uses the plain fixture, since it must mark the port as
 * taken before the services start.
 */
#include "modelfixture.h"

namespace {

const QString noticeTitle = QStringLiteral("发现新的局域网环境");

class ModelLanMonitor : public ModelFixture {
protected:
    void SetUp() override
    {
        ModelFixture::SetUp();
        // The poll runs only between startServices() and stopServices(). The two asserts below pin
        // the state the tests build on; if either fails, GoogleTest skips the test body.
        model().startServices();
        ASSERT_TRUE(model().canShowPairing());
        ASSERT_EQ(model().qrNetworkSnapshot(), QStringLiteral("8888|192.168.1.5,10.0.0.7"));
        // Startup may post and log on its own, so both records are reset here and the counts in
        // the tests begin at zero.
        notifications.posted.clear();
        markLog();
    }
    // One poll interval.
    void tick() { clock.advance(MainViewModel::lanPollIntervalMs); }
    // Counts by title, so other notifications do not disturb the result. The comparison yields 0
    // or 1, which is added to the sum.
    int newNetworkNotifications() const
    {
        int n = 0;
        for (const auto& posted : notifications.posted)
            n += posted.title == noticeTitle;
        return n;
    }
};

TEST_F(ModelLanMonitor, ANewAddressWithNoPhoneLeadsTheCodeRaisesTheNoticeAndNotifies)
{
    // A poll over the unchanged baseline must raise nothing; otherwise the notice checked later
    // could not be credited to the new addresses.
    tick();
    EXPECT_FALSE(model().showLanEnvironmentNotice());
    interfaces.add(QStringLiteral("wlan0"), QStringLiteral("172.20.0.9"));
    interfaces.add(QStringLiteral("wlan1"), QStringLiteral("192.168.9.9"));
    tick();
    EXPECT_EQ(
        model().supplementalLanIPs(), (QSet<QString> { QStringLiteral("172.20.0.9"), QStringLiteral("192.168.9.9") }));
    // New addresses go in front of the old ones, so the snapshot reads 8888, then the two wlan
    // addresses, then the rest. The trailing comma in the prefix proves that the earlier addresses
    // are still there.
    EXPECT_TRUE(model().qrNetworkSnapshot().startsWith(QStringLiteral("8888|172.20.0.9,192.168.9.9,")))
        << model().qrNetworkSnapshot().toStdString();
    EXPECT_TRUE(model().showLanEnvironmentNotice());
    // Two addresses found in one poll give one log line with the count 2, not two lines.
    EXPECT_EQ(logCount(QStringLiteral("[网络] 检测到新的局域网环境 · 新增地址数 2 · 二维码已同步更新")), 1);
    EXPECT_EQ(logCount(QStringLiteral("[QR] 检测到网络地址变化，已自动刷新")), 1);
    // Must be an assert, because the next lines index the first posted entry.
    ASSERT_EQ(newNetworkNotifications(), 1);
    EXPECT_EQ(
        notifications.posted[0].body, QStringLiteral("点击通知打开最新二维码，再用手机重新扫码即可切换到局域网连接。"));
    EXPECT_EQ(notifications.posted[0].userInfo.value(QStringLiteral("action")), QStringLiteral("lan-repair"));

    // Nothing new: nothing changes.
    tick();
    // Still the one line from the poll before, so an unchanged address set does not rewrite the
    // code.
    EXPECT_EQ(logCount(QStringLiteral("[QR]")), 1);

    // Ten seconds later another address: it joins the code, but the notice is not raised again.
    model().setShowLanEnvironmentNotice(false);
    clock.advance(6000);
    interfaces.add(QStringLiteral("wlan2"), QStringLiteral("192.168.7.7"));
    // With P for the poll interval, this poll comes 2P + 6000 ms after the one that raised the
    // notice. That is too soon for another notice, yet the address is still added to the
    // supplemental set and to the code.
    tick();
    EXPECT_TRUE(model().supplementalLanIPs().contains(QStringLiteral("192.168.7.7")));
    EXPECT_TRUE(model().qrNetworkSnapshot().contains(QStringLiteral("192.168.7.7")));
    EXPECT_FALSE(model().showLanEnvironmentNotice());
    EXPECT_EQ(newNetworkNotifications(), 1);

    // Twenty seconds after the first notice, the next new address raises it again.
    clock.advance(12000);
    interfaces.add(QStringLiteral("wlan3"), QStringLiteral("192.168.6.6"));
    tick();
    EXPECT_TRUE(model().showLanEnvironmentNotice());
    EXPECT_EQ(newNetworkNotifications(), 2);
}

TEST_F(ModelLanMonitor, NoNotificationWhileTheMainWindowIsInFront)
{
    // The window in front holds back only the system notification; the notice inside the window is
    // still raised.
    host.windowInFront = true;
    interfaces.add(QStringLiteral("wlan0"), QStringLiteral("192.168.9.9"));
    tick();
    EXPECT_TRUE(model().showLanEnvironmentNotice());
    EXPECT_EQ(newNetworkNotifications(), 0);
}

TEST_F(ModelLanMonitor, WithAPhoneConnectedOnlyTheCodeFollows)
{
    // A connected phone needs no new pairing, so the address is not made supplemental and nobody
    // is alerted. The state must have arrived before the poll, hence settle() first.
    lan->callbacks.onConnectionState(LanServer::State::Connected);
    settle();
    interfaces.add(QStringLiteral("wlan0"), QStringLiteral("192.168.9.9"));
    tick();
    EXPECT_TRUE(model().supplementalLanIPs().isEmpty());
    EXPECT_FALSE(model().showLanEnvironmentNotice());
    EXPECT_EQ(newNetworkNotifications(), 0);
    EXPECT_TRUE(model().qrNetworkSnapshot().contains(QStringLiteral("192.168.9.9")));
    // The address is in the code but not at its head: only supplemental addresses are moved to the
    // front.
    EXPECT_FALSE(model().qrNetworkSnapshot().startsWith(QStringLiteral("8888|192.168.9.9")));
}

TEST_F(ModelLanMonitor, AVanishedAddressOnlyRefreshesTheCodeAndLeavesTheSupplementalSet)
{
    interfaces.add(QStringLiteral("wlan0"), QStringLiteral("192.168.9.9"));
    tick();
    // Makes sure the address really was in the set, so that the empty set further down means it
    // was removed.
    ASSERT_TRUE(model().supplementalLanIPs().contains(QStringLiteral("192.168.9.9")));
    markLog();
    model().setShowLanEnvironmentNotice(false);
    interfaces.setEntries(QList<NetworkInterfaceEntry> {});
    interfaces.add(QStringLiteral("eth0"), QStringLiteral("192.168.1.5"));
    // Long enough for several polls. The single refresh line expected below shows that only the
    // first one saw a difference.
    clock.advance(30000);
    EXPECT_TRUE(model().supplementalLanIPs().isEmpty());
    EXPECT_EQ(model().qrNetworkSnapshot(), QStringLiteral("8888|192.168.1.5"));
    EXPECT_FALSE(model().showLanEnvironmentNotice());
    EXPECT_EQ(logCount(QStringLiteral("[网络]")), 0);
    EXPECT_EQ(logCount(QStringLiteral("[QR] 检测到网络地址变化，已自动刷新")), 1);
}

TEST_F(ModelLanMonitor, NothingIsRecordedWhilePairingIsNotAllowed)
{
    permission.granted = false;
    permission.trusted = false;
    // Changing the fake permission is not enough; the model takes it over when it is asked to
    // refresh.
    model().refreshAccessibility();
    ASSERT_FALSE(model().canShowPairing());
    interfaces.add(QStringLiteral("wlan0"), QStringLiteral("192.168.9.9"));
    tick();
    EXPECT_FALSE(model().showLanEnvironmentNotice());
    EXPECT_TRUE(model().supplementalLanIPs().isEmpty());

    // Once pairing is back, the first check reports what is new since the last recorded set.
    permission.granted = true;
    // Only granted went back to true while trusted is still false, and that is enough for pairing
    // to be allowed again.
    model().refreshAccessibility();
    ASSERT_TRUE(model().canShowPairing());
    tick();
    EXPECT_TRUE(model().showLanEnvironmentNotice());
    // The count is 1 because the poll made while pairing was blocked did not record 192.168.9.9.
    // Had it done so, this poll would find nothing new and the notice would be lost.
    EXPECT_EQ(logCount(QStringLiteral("新增地址数 1")), 1);
}

TEST_F(ModelLanMonitor, ClickingTheNotificationRepairsAndOpensTheWindow)
{
    int opened = 0;
    model().setOpenMainWindowAction([&] { ++opened; });
    interfaces.add(QStringLiteral("wlan0"), QStringLiteral("192.168.9.9"));
    tick();
    ASSERT_TRUE(model().showLanEnvironmentNotice());
    markLog();
    // The click is played by calling the repair directly. It has to dismiss the notice, open the
    // window once and renew the code, each of which is checked below.
    model().repairLanPairing();
    EXPECT_FALSE(model().showLanEnvironmentNotice());
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(logCount(QStringLiteral("[QR] 用户根据新局域网提示重新扫码配对")), 1);
    EXPECT_EQ(logCount(QStringLiteral("[QR] 已刷新")), 1);
}

TEST_F(ModelLanMonitor, StoppingEndsThePoll)
{
    model().stopServices();
    interfaces.add(QStringLiteral("wlan0"), QStringLiteral("192.168.9.9"));
    // Time for several polls, so a timer left running after the stop would have found the new
    // address and written a log line.
    clock.advance(10000);
    EXPECT_FALSE(model().showLanEnvironmentNotice());
    EXPECT_EQ(logCount(QStringLiteral("[QR]")), 0);
}

} // namespace

namespace {

using ModelListening = ModelFixture;

} // namespace

// A code that names a port held by another program would send the phone to the wrong place, so
// code and snapshot stay empty until listening succeeds. The overlay then explains the gap, and
// its text goes away once the code appears.
TEST_F(ModelListening, NoCodeAdvertisesThePortWhileAnotherProgramHoldsIt)
{
    model();
    // Has to be set before startServices(), which is where the first attempt to listen is made.
    lan->portTaken = true;
    model().startServices();
    // Pairing as such is allowed here, so the empty code below can only come from the port.
    ASSERT_TRUE(model().canShowPairing());
    EXPECT_TRUE(model().qrCodePayload().isEmpty());
    EXPECT_TRUE(model().qrNetworkSnapshot().isEmpty());
    EXPECT_EQ(model().qrOverlayText(), QStringLiteral("局域网端口 8888 不可用\n\n配对码暂不显示"));
    EXPECT_EQ(model().pairingDetail(), QStringLiteral("✗ 监听失败: 端口被占用"));
    // The address watch does not bring the code back either.
    clock.advance(MainViewModel::lanPollIntervalMs);
    EXPECT_TRUE(model().qrCodePayload().isEmpty());

    // The server's retry got the port: the code appears.
    lan->callbacks.onListeningChange(true, QStringLiteral("✓ 监听成功 - 端口 8888（绑定所有接口）"));
    settle();
    EXPECT_FALSE(model().qrCodePayload().isEmpty());
    EXPECT_EQ(model().qrNetworkSnapshot(), QStringLiteral("8888|192.168.1.5,10.0.0.7"));
    EXPECT_TRUE(model().qrOverlayText().isEmpty());
}
