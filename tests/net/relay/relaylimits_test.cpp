// The reference relay's limits: what it refuses or drops under load, with which close code and reason, and what
// its metrics count. Close frames are read off the wire.
#include "rawrelayclient.h"
#include "relaycluster.h"
#include "support/testsupport.h"
#include "testpeer.h"

#include <gtest/gtest.h>

namespace {

QString query(const QString& id, const QString& type, const QString& session = {})
{
    return QStringLiteral("deviceId=%1&deviceType=%2").arg(id, type)
        + (session.isEmpty() ? QString() : QStringLiteral("&sessionId=") + session);
}

QJsonObject big(const QString& target, int bytes)
{
    const QJsonObject inner { { "type", "text" }, { "data", QJsonObject { { "text", QString(bytes, u'x') } } } };
    return relayedMessage(target, inner);
}

class RelayLimitsTest : public ::testing::Test {
protected:
    bool start(QStringList arguments)
    {
        arguments << QStringLiteral("--metrics-port") << QStringLiteral("0");
        return relay.start(0, arguments) && relay.metricsPort() != 0;
    }
    double metric(const QByteArray& sample) { return metricValue(scrapeMetrics(relay.metricsPort()), sample); }

    RelayProcess relay;
};

TEST_F(RelayLimitsTest, RefusalsCarry1013AndAReasonAndAreCounted)
{
    ASSERT_TRUE(start({ "--max-devices", "4", "--max-unjoined-per-address", "2" }));
    TestPeer a, b, c;
    ASSERT_TRUE(a.connect(relay.url(), query("a", "mobile")));
    ASSERT_TRUE(b.connect(relay.url(), query("b", "mobile")));
    // Two without a session from this address: a third is refused, one with a session is not.
    const RawClose unjoined = rawClose(relay.port(), query("c", "mobile"));
    EXPECT_EQ(unjoined.code, 1013);
    EXPECT_EQ(unjoined.reason, QStringLiteral("too many connections without a session from this address"));
    ASSERT_TRUE(c.connect(relay.url(), query("pc-c", "pc", "pc-c")));
    TestPeer d;
    ASSERT_TRUE(d.connect(relay.url(), query("pc-d", "pc", "pc-d")));
    const RawClose full = rawClose(relay.port(), query("pc-e", "pc", "pc-e"));
    EXPECT_EQ(full.code, 1013);
    EXPECT_EQ(full.reason, QStringLiteral("relay full: 4 devices connected"));
    // A connected device reconnecting is never refused as full: its old connection makes room.
    TestPeer again;
    EXPECT_TRUE(again.connect(relay.url(), query("pc-d", "pc", "pc-d")));

    EXPECT_EQ(metric(R"(tessory_relay_connections_closed_total{reason="address_limit"})"), 1);
    EXPECT_EQ(metric(R"(tessory_relay_connections_closed_total{reason="full"})"), 1);
    EXPECT_EQ(metric(R"(tessory_relay_connections{type="pc"})"), 2);
    EXPECT_EQ(metric(R"(tessory_relay_connections{type="mobile"})"), 2);
    EXPECT_EQ(metric("tessory_relay_max_devices"), 4);
}

TEST_F(RelayLimitsTest, ADeviceThatJoinsNoSessionAndReachesNobodyIsClosedAtTheDeadline)
{
    ASSERT_TRUE(start({ "--join-deadline-ms", "300" }));
    TestPeer desktop, idle, talking, joining;
    ASSERT_TRUE(desktop.connect(relay.url(), query("pc-1", "pc", "pc-1")));
    ASSERT_TRUE(idle.connect(relay.url(), query("idle", "mobile")));
    ASSERT_TRUE(joining.connect(relay.url(), query("joining", "mobile")));
    // A phone outside any session that names the desktop in its messages is in use, as is one that joins.
    ASSERT_TRUE(talking.connect(relay.url(), query("talking", "mobile")));
    talking.send(relayedMessage(QStringLiteral("pc-1"), { { "type", "device_info" } }));
    ASSERT_TRUE(desktop.waitFor(QStringLiteral("device_info")));
    joining.send({ { "type", "join_session" }, { "data", QJsonObject { { "sessionId", "pc-1" } } } });
    ASSERT_TRUE(desktop.waitFor(QStringLiteral("device_joined")));

    ASSERT_TRUE(TestSupport::waitUntil([&] { return idle.socket().state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_EQ(idle.socket().closeCode(), 1008);
    EXPECT_EQ(idle.socket().closeReason(), QStringLiteral("no session joined in time"));
    EXPECT_EQ(talking.socket().state(), QAbstractSocket::ConnectedState);
    EXPECT_EQ(joining.socket().state(), QAbstractSocket::ConnectedState);
    EXPECT_EQ(metric(R"(tessory_relay_connections_closed_total{reason="join_deadline"})"), 1);
}

TEST_F(RelayLimitsTest, AReceiverThatFallsBehindIsDroppedAndItsPhoneTold)
{
    ASSERT_TRUE(start({ "--max-message-bytes", "2000000", "--max-backlog-bytes", "3000000" }));
    // A desktop that stops reading once it is connected, with a small receive window.
    RawRelayClient desktop;
    ASSERT_TRUE(desktop.open(relay.port(), query("pc-slow", "pc", "pc-slow"), 4096));
    TestPeer phone;
    ASSERT_TRUE(phone.connect(relay.url(), query("phone", "mobile", "pc-slow")));
    ASSERT_TRUE(phone.waitFor(QStringLiteral("device_matched")));
    // However much the kernel's buffers take first, the relay's own backlog for it passes the limit.
    std::optional<QJsonObject> left;
    for (int i = 0; i < 32 && !left; ++i) {
        phone.send(big(QStringLiteral("pc-slow"), 1'000'000));
        left = phone.waitFor(QStringLiteral("device_left"), 100);
    }
    // On a busy machine the relay may still be reading what was sent.
    if (!left)
        left = phone.waitFor(QStringLiteral("device_left"), 30'000);
    ASSERT_TRUE(left) << relay.errorOutput().constData() << scrapeMetrics(relay.metricsPort()).constData();
    EXPECT_EQ(metric(R"(tessory_relay_connections_closed_total{reason="backlog"})"), 1);
    // Its buffer is freed once the grace for its close frame is over.
    EXPECT_TRUE(TestSupport::waitUntil([&] { return metric("tessory_relay_send_buffer_bytes") == 0; }, 5000))
        << metric("tessory_relay_send_buffer_bytes");
}

TEST_F(RelayLimitsTest, TheSendBudgetDropsTheReceiversFurthestBehind)
{
    ASSERT_TRUE(start(
        { "--max-message-bytes", "2000000", "--max-backlog-bytes", "100000000", "--send-budget-bytes", "4000000" }));
    constexpr int receivers = 3;
    RawRelayClient desktops[receivers];
    TestPeer phones[receivers];
    for (int i = 0; i < receivers; ++i) {
        const QString id = QStringLiteral("pc-%1").arg(i);
        ASSERT_TRUE(desktops[i].open(relay.port(), query(id, "pc", id), 4096));
        ASSERT_TRUE(phones[i].connect(relay.url(), query(QStringLiteral("phone-%1").arg(i), "mobile", id)));
        ASSERT_TRUE(phones[i].waitFor(QStringLiteral("device_matched")));
    }
    const auto budgetDrops = [&] { return metric(R"(tessory_relay_connections_closed_total{reason="budget"})"); };
    for (int round = 0; round < 20 && budgetDrops() < 1; ++round) {
        for (int i = 0; i < receivers; ++i)
            phones[i].send(big(QStringLiteral("pc-%1").arg(i), 1'000'000));
        TestSupport::waitUntil([] { return false; }, 50);
    }
    TestSupport::waitUntil([&] { return budgetDrops() >= 1; }, 30'000);
    ASSERT_GE(budgetDrops(), 1) << relay.errorOutput().constData();
    // However many receivers fall behind, what waits for them stays within the budget and one message.
    for (int i = 0; i < 20; ++i) {
        EXPECT_LE(metric("tessory_relay_send_buffer_bytes"), 4'000'000 + 2'000'000);
        TestSupport::waitUntil([] { return false; }, 50);
    }
    // Only receivers that fell behind were dropped: every phone is still connected.
    for (TestPeer& phone : phones)
        EXPECT_EQ(phone.socket().state(), QAbstractSocket::ConnectedState);
}

} // namespace
