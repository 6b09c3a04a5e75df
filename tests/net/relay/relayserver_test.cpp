// The reference relay on its own and as two instances sharing a Redis, driven by test-played devices: desktops
// on the first instance, phones on the last.
#include "relaycluster.h"
#include "support/testsupport.h"
#include "testpeer.h"

#include <QTcpSocket>
#include <QWebSocket>

#include <gtest/gtest.h>

namespace {

// Without a session the parameter is left out entirely; the tests for refused addresses build
// their queries this way.
QString query(const QString& id, const QString& type, const QString& session = {})
{
    return QStringLiteral("deviceId=%1&deviceType=%2").arg(id, type)
        + (session.isEmpty() ? QString() : QStringLiteral("&sessionId=") + session);
}

QJsonObject heartbeat()
{
    return { { QStringLiteral("type"), QStringLiteral("heartbeat") } };
}

// The close code is read only after the socket has disconnected, because until then it may not be
// set. A peer that stays connected gives false once the wait runs out.
bool closesWith(TestPeer& peer, int code)
{
    return TestSupport::waitUntil([&] { return peer.socket().state() == QAbstractSocket::UnconnectedState; })
        && peer.socket().closeCode() == code;
}

// Runs the same tests against each kind of cluster, so a single relay and relays joined by Redis
// must behave alike. The message limit and the short ping interval set here are what the tests for
// oversized messages and silent devices count on.
class RelayServerTest : public ::testing::TestWithParam<RelayCluster::Kind> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(relays.start(GetParam(),
            { QStringLiteral("--max-message-bytes"), QStringLiteral("65536"), QStringLiteral("--ping-interval-ms"),
                QStringLiteral("500") }));
    }
    // Desktops use the first instance and phones the last, so with several instances each pair
    // spans two relays.
    QString pcs() const { return relays.first(); }
    QString phones() const { return relays.last(); }
    RelayCluster relays;
};

TEST_P(RelayServerTest, PairsEachDesktopWithItsPhoneAndKeepsSessionsApart)
{
    TestPeer pc1, pc2, phone1, phone2;
    // The order is mixed on purpose of coverage: pc1 connects before its phone and pc2 after its
    // phone, so both ways of completing a pair are seen.
    ASSERT_TRUE(pc1.connect(pcs(), query("pc1", "pc", "pc1")));
    ASSERT_TRUE(phone2.connect(phones(), query("p2", "mobile", "pc2")));
    ASSERT_TRUE(phone1.connect(phones(), query("p1", "mobile", "pc1")));
    ASSERT_TRUE(pc2.connect(pcs(), query("pc2", "pc", "pc2")));

    // The one that completes a pair is told device_matched, the one waiting device_joined.
    const auto joined1 = pc1.waitFor(QStringLiteral("device_joined"));
    ASSERT_TRUE(joined1);
    EXPECT_EQ(joined1->value("data").toObject().value("deviceId"), QStringLiteral("p1"));
    EXPECT_EQ(joined1->value("data").toObject().value("sessionId"), QStringLiteral("pc1"));
    const auto matched1 = phone1.waitFor(QStringLiteral("device_matched"));
    ASSERT_TRUE(matched1);
    EXPECT_EQ(matched1->value("data").toObject().value("matchedDeviceId"), QStringLiteral("pc1"));
    const auto matched2 = pc2.waitFor(QStringLiteral("device_matched"));
    ASSERT_TRUE(matched2);
    EXPECT_EQ(matched2->value("data").toObject().value("matchedDeviceType"), QStringLiteral("mobile"));
    EXPECT_EQ(matched2->value("data").toObject().value("matchedDeviceId"), QStringLiteral("p2"));

    // Without a target a message goes to the other party of the pair, with the sender's identity set.
    const QJsonObject inner { { "type", "text" }, { "data", QJsonObject { { "text", "to-pc2" } } } };
    // The sender claims another identity; the relay must replace it with p2, the id this
    // connection was opened with.
    phone2.send({ { "type", "message" }, { "fromDeviceId", "forged" }, { "data", inner } });
    const auto forwarded = pc2.waitFor(QStringLiteral("text"));
    ASSERT_TRUE(forwarded);
    EXPECT_EQ(forwarded->value("data"), inner);
    EXPECT_EQ(forwarded->value("fromDeviceId"), QStringLiteral("p2"));
    EXPECT_EQ(forwarded->value("fromDeviceType"), QStringLiteral("mobile"));
    // The message has already reached pc2, so a short silence on pc1 is enough to show that it
    // stayed within its pair.
    EXPECT_FALSE(pc1.receives(QStringLiteral("text"), 200));

    // A message travels as the device wrote it, its numbers and order of members untouched, the sender's
    // identity appended.
    QStringList raw;
    // Connected only now, so that raw holds just the message sent below and none of the earlier
    // ones.
    QObject::connect(&pc1.socket(), &QWebSocket::textMessageReceived, [&](const QString& text) { raw << text; });
    const QString sent = QStringLiteral(
        R"({"type":"message", "z":1.50,"data":{"type":"exact","n":123456789012345678901,"t":"é\u00e9"}} )");
    phone1.sendRaw(sent);
    ASSERT_TRUE(pc1.waitFor(QStringLiteral("exact")));
    ASSERT_EQ(raw.size(), 1);
    // The sender's members go in before the last closing brace, and the space that followed it is
    // gone; all text ahead of that brace stays as sent.
    EXPECT_EQ(raw[0],
        sent.left(sent.lastIndexOf(u'}')) + QStringLiteral(R"(,"fromDeviceId":"p1","fromDeviceType":"mobile"})"));

    // A phone that goes is announced to its desktop only.
    phone1.close();
    const auto left = pc1.waitFor(QStringLiteral("device_left"));
    ASSERT_TRUE(left);
    EXPECT_EQ(left->value("data").toObject().value("deviceId"), QStringLiteral("p1"));
    EXPECT_FALSE(pc2.receives(QStringLiteral("device_left"), 200));
}

TEST_P(RelayServerTest, AnswersHeartbeatsIgnoresGarbageAndRefusesBadAddresses)
{
    TestPeer pc;
    ASSERT_TRUE(pc.connect(pcs(), query("pc1", "pc", "pc1")));
    // None of these five frames may close the connection: broken JSON, an array, a target nobody
    // has, a session id that is a number, and a binary frame. The answer to the heartbeat sent
    // after them shows that the desktop is still served.
    pc.sendRaw(QStringLiteral("{not json"));
    pc.sendRaw(QStringLiteral("[1,2,3]"));
    pc.sendRaw(QStringLiteral(R"({"type":"message","targetDeviceId":"nobody","data":"x"})"));
    pc.sendRaw(QStringLiteral(R"({"type":"join_session","data":{"sessionId":5}})"));
    pc.sendBinary(QByteArray("\xff\xfe", 2));
    pc.send(heartbeat());
    EXPECT_TRUE(pc.waitFor(QStringLiteral("heartbeat_response")));

    // An empty id, an unknown device type and a missing id are each refused with 1008, the
    // WebSocket code for a policy violation.
    for (const QString& bad : { query("", "pc"), query("x", "tablet"), QStringLiteral("deviceType=pc") }) {
        TestPeer refused;
        refused.socket().open(QUrl(phones() + QStringLiteral("/ws/relay?") + bad));
        EXPECT_TRUE(closesWith(refused, 1008)) << qPrintable(bad);
    }
    TestPeer wrongPath;
    // The query is valid here, so only the path can be the reason for the refusal.
    wrongPath.socket().open(QUrl(pcs() + QStringLiteral("/other?") + query("y", "pc")));
    EXPECT_TRUE(closesWith(wrongPath, 1008));

    // Another desktop cannot take the session; the same device connecting again replaces itself.
    TestPeer intruder;
    // The session pc1 belongs to the desktop of that id, so a desktop with another id gets 4003.
    intruder.socket().open(QUrl(phones() + QStringLiteral("/ws/relay?") + query("pc-other", "pc", "pc1")));
    EXPECT_TRUE(closesWith(intruder, 4003));
    TestPeer again;
    // The second connection goes to the phones' instance, so with Redis the replacement has to
    // reach across relays to close the first one with 4000. The heartbeat then shows that closing
    // the old connection did not take the new one down.
    ASSERT_TRUE(again.connect(phones(), query("pc1", "pc", "pc1")));
    EXPECT_TRUE(closesWith(pc, 4000));
    again.send(heartbeat());
    EXPECT_TRUE(again.waitFor(QStringLiteral("heartbeat_response")));
}

TEST_P(RelayServerTest, AnOversizedMessageClosesItsSender)
{
    TestPeer pc, phone;
    ASSERT_TRUE(pc.connect(pcs(), query("pc1", "pc", "pc1")));
    ASSERT_TRUE(phone.connect(phones(), query("p1", "mobile", "pc1")));
    // The pair must stand first; otherwise the missing text at the end would prove nothing about
    // the size limit.
    ASSERT_TRUE(pc.waitFor(QStringLiteral("device_joined")));
    // The padding alone is 70000 characters, above the 65536 bytes set in SetUp(). The phone is
    // closed with 1009, message too big, and the desktop sees it leave without getting the text.
    phone.send(
        { { "type", "message" }, { "data", QJsonObject { { "type", "text" }, { "pad", QString(70'000, 'x') } } } });
    EXPECT_TRUE(closesWith(phone, 1009));
    EXPECT_TRUE(pc.waitFor(QStringLiteral("device_left")));
    EXPECT_FALSE(pc.receives(QStringLiteral("text"), 100));
}

TEST_P(RelayServerTest, ADeviceThatAnswersNoPingIsDropped)
{
    TestPeer pc;
    ASSERT_TRUE(pc.connect(pcs(), query("pc1", "pc", "pc1")));
    // A phone that completes the upgrade and then falls silent, never answering a ping.
    QTcpSocket silent;
    // A plain TCP socket is used because QWebSocket would answer the pings by itself. The index
    // picks the last instance, the same one that phones() names.
    silent.connectToHost(QHostAddress::LocalHost, relays.relay(relays.size() - 1).port());
    ASSERT_TRUE(silent.waitForConnected(5000));
    // The upgrade request is written by hand and ends with the empty line that completes it. The
    // relay's reply is never read, so nothing sent to this phone is ever answered.
    silent.write("GET /ws/relay?" + query("mute", "mobile", "pc1").toUtf8()
        + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    ASSERT_TRUE(pc.waitFor(QStringLiteral("device_joined")));
    // At one ping every 500 ms, five seconds leave room for about ten rounds before the wait gives
    // up.
    const auto left = pc.waitFor(QStringLiteral("device_left"), 5000);
    ASSERT_TRUE(left);
    EXPECT_EQ(left->value("data").toObject().value("deviceId"), QStringLiteral("mute"));
    // The desktop itself answers pings (Qt does) and stays.
    pc.send(heartbeat());
    EXPECT_TRUE(pc.waitFor(QStringLiteral("heartbeat_response")));
}

// The last argument names each run after its kind instead of by index, so a failure tells which
// cluster it came from. GoogleTest needs these names to be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Engines, RelayServerTest,
    ::testing::Values(RelayCluster::Kind::Single, RelayCluster::Kind::Redis),
    [](const auto& info) { return std::string(kindName(info.param)); });

} // namespace
