// Relays sharing one Redis: a desktop and its phone on different instances, and instances that die under them.
#include "net/relay/cloudrelayclient.h"
#include "net/relay/websocketrelaytask.h"
#include "platform/fake/fakeclock.h"
#include "rawrelayclient.h"
#include "relaycluster.h"
#include "relaytestsupport.h"
#include "testpeer.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

using RelayTestSupport::json;

namespace {

// Serves as the desktop's device id and as the session id, so phones join the desktop by naming
// this value as their session.
const QString desktopId = QStringLiteral("pc_mac_11111111-2222-3333-4444-555555555555");
const QString desktopKey = QStringLiteral("Ak3_-9zQwErTyUiOpAsDfGhJkLzXcVbNm1234567890");

// The values are put in without escaping, so ids and keys may hold only characters that can stand
// in a query. An empty key leaves the desktopKey parameter out altogether, which is how phones,
// and a desktop without its key, connect.
QString query(const QString& id, const QString& type, const QString& session, const QString& key = {})
{
    return QStringLiteral("deviceId=%1&deviceType=%2&sessionId=%3").arg(id, type, session)
        + (key.isEmpty() ? QString() : QStringLiteral("&desktopKey=") + key);
}

QString desktopQuery()
{
    return query(desktopId, QStringLiteral("pc"), desktopId, desktopKey);
}

QString phoneQuery(const QString& id)
{
    return query(id, QStringLiteral("mobile"), desktopId);
}

// The id doubles as the text, so each message can be told apart by its messageId alone.
QJsonObject textInner(const QString& id)
{
    return { { QStringLiteral("type"), QStringLiteral("text") }, { QStringLiteral("messageId"), id },
        { QStringLiteral("data"), QJsonObject { { QStringLiteral("text"), id } } } };
}

// The data member is a string that itself holds JSON, hence the second parse. Data that is no
// string, or no JSON object, gives an empty type.
QString innerType(const QJsonObject& message)
{
    return QJsonDocument::fromJson(message.value(QStringLiteral("data")).toString().toUtf8())
        .object()
        .value(QStringLiteral("type"))
        .toString();
}

// Sends count texts from phone and collects their message ids as the desktop receives them.
QStringList exchange(TestPeer& phone, TestPeer& desktop, const QString& prefix, int count)
{
    // The whole batch is sent before the first message is read, so the relays have to carry
    // several messages at once and keep their order.
    for (int i = 0; i < count; ++i)
        phone.send(relayedMessage(desktopId, textInner(prefix + QString::number(i))));
    QStringList received;
    while (received.size() < count) {
        // A lost message ends the loop after three seconds without a text, and the shorter list
        // then fails the caller's comparison instead of hanging the test.
        const auto text = desktop.waitFor(QStringLiteral("text"), 3000);
        if (!text)
            break;
        received << QJsonDocument::fromJson(text->value(QStringLiteral("data")).toString().toUtf8())
                        .object()
                        .value(QStringLiteral("messageId"))
                        .toString();
    }
    return received;
}

// Gives the ids that exchange() should return: prefix "after-" with count 3 makes after-0,
// after-1, after-2. Comparing the lists checks the order as well as completeness.
QStringList expected(const QString& prefix, int count)
{
    QStringList ids;
    for (int i = 0; i < count; ++i)
        ids << prefix + QString::number(i);
    return ids;
}

// Starts three relays on one Redis for each test, as GoogleTest builds a new fixture object every
// time; a test may therefore kill an instance or stop Redis without touching the next. If the
// start fails, the test body does not run.
class RelayScaleOutTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(relays.start(RelayCluster::Kind::Redis, { QStringLiteral("--ping-interval-ms"), "500" }, 3));
    }
    RelayCluster relays;
};

TEST_F(RelayScaleOutTest, TheDesktopsClientOnOneInstanceAndItsPhonesOnOthersExchangeTextsAndAcknowledgements)
{
    QTemporaryDir dir;
    const auto config = RelayTestSupport::makeConfig(dir, relays.first());
    FakeClock clock;
    CloudRelayClient client(*config, clock, WebSocketRelayTask::factory());
    QList<std::optional<CloudRelayPeer>> peers;
    QStringList texts;
    client.setOnPeerChange([&](const std::optional<CloudRelayPeer>& peer) { peers << peer; });
    // The acknowledgement is sent from inside the callback and addressed to the sender, so it has
    // to find its way back to the phone on the other instance.
    client.setOnRelayText([&](const QString& text, const QString& fromDeviceId) {
        texts << text;
        client.sendDeliveryAck(json(text).value(QStringLiteral("messageId")).toString(), true, fromDeviceId);
    });
    client.start(desktopId);
    // Looks only at the latest change. That entry can itself be empty, when the peer has gone, so
    // it is tested before its id is read.
    const auto peerIs = [&](const QString& id) {
        return TestSupport::waitUntil([&] { return !peers.isEmpty() && peers.last() && peers.last()->deviceID == id; });
    };

    TestPeer phone, waiting;
    ASSERT_TRUE(TestSupport::waitUntil([&] { return phone.connect(relays.relay(1).url(), phoneQuery("phone-a")); }));
    ASSERT_TRUE(peerIs(QStringLiteral("phone-a")));
    ASSERT_TRUE(phone.waitFor(QStringLiteral("device_info")));
    for (int i = 0; i < 5; ++i)
        phone.send(relayedMessage(desktopId, textInner(QStringLiteral("M%1").arg(i))));
    // The acknowledgements must come back in the order of the texts: the first carries M0, the
    // last M4. Each id lies two levels down, in the data of the JSON held by the outer data
    // string.
    for (int i = 0; i < 5; ++i) {
        const auto ack = phone.waitFor(QStringLiteral("delivery_ack"));
        ASSERT_TRUE(ack) << i;
        EXPECT_EQ(ack->value(QStringLiteral("fromDeviceId")), desktopId);
        EXPECT_EQ(json(ack->value(QStringLiteral("data")).toString())
                      .value(QStringLiteral("data"))
                      .toObject()
                      .value(QStringLiteral("messageId")),
            QStringLiteral("M%1").arg(i));
    }
    // Each text is recorded before its acknowledgement is sent, so after five acknowledgements
    // five are there; a larger number would mean that a text was delivered twice.
    EXPECT_EQ(texts.size(), 5);

    // A second phone on the third instance waits; when the first goes, the desktop's join_session pairs it.
    ASSERT_TRUE(waiting.connect(relays.relay(2).url(), phoneQuery("phone-b")));
    // While phone-a holds the desktop, phone-b may be connected but must not be paired with it.
    EXPECT_FALSE(waiting.receives(QStringLiteral("device_matched"), 300));
    phone.close();
    ASSERT_TRUE(peerIs(QStringLiteral("phone-b")));
    waiting.send(relayedMessage(desktopId, textInner(QStringLiteral("B1"))));
    const auto ack = waiting.waitFor(QStringLiteral("delivery_ack"));
    ASSERT_TRUE(ack);
    client.stop();
}

TEST_F(RelayScaleOutTest, WhenTheDesktopsInstanceDiesThePairIsFormedAgainOnAnother)
{
    TestPeer desktop, phone;
    ASSERT_TRUE(desktop.connect(relays.first(), desktopQuery()));
    ASSERT_TRUE(phone.connect(relays.last(), phoneQuery("phone-a")));
    // The pair has to be complete before the kill, or the later device_left would have nothing to
    // report.
    ASSERT_TRUE(phone.waitFor(QStringLiteral("device_matched")));
    EXPECT_EQ(exchange(phone, desktop, QStringLiteral("before-"), 5), expected(QStringLiteral("before-"), 5));

    // A killed process cannot remove its registrations from Redis, so what follows depends on
    // their expiring.
    relays.relay(0).kill();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return desktop.socket().state() == QAbstractSocket::UnconnectedState; }));
    // The dead instance's desktop expires: the phone is told within seconds, without anyone reconnecting.
    EXPECT_TRUE(phone.waitFor(QStringLiteral("device_left"), 5000));
    // A stranger on a surviving instance still cannot take the session.
    TestPeer stranger;
    // Names the desktop's id and session but brings no key. The socket is opened directly because
    // a refusal is expected and its close code is what counts.
    stranger.socket().open(QUrl(relays.last() + QStringLiteral("/ws/relay?") + query(desktopId, "pc", desktopId)));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return stranger.socket().state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_EQ(int(stranger.socket().closeCode()), 4004);

    // The desktop comes back through the balancer on another instance: paired again, nothing sent after is lost.
    TestPeer back;
    // The same id and session as the stranger's, but with the key, which is what lets this
    // connection in.
    ASSERT_TRUE(back.connect(relays.relay(1).url(), desktopQuery()));
    EXPECT_TRUE(phone.waitFor(QStringLiteral("device_joined")));
    EXPECT_TRUE(back.waitFor(QStringLiteral("device_matched")));
    EXPECT_EQ(exchange(phone, back, QStringLiteral("after-"), 20), expected(QStringLiteral("after-"), 20));
}

TEST_F(RelayScaleOutTest, WhenThePhonesInstanceDiesThePhoneReturnsElsewhereBeforeItsRegistrationExpires)
{
    TestPeer desktop, phone;
    ASSERT_TRUE(desktop.connect(relays.first(), desktopQuery()));
    ASSERT_TRUE(phone.connect(relays.last(), phoneQuery("phone-a")));
    // Takes the first device_joined out of the way, so that the one awaited after the kill can
    // only come from the phone's return.
    ASSERT_TRUE(desktop.waitFor(QStringLiteral("device_joined")));

    relays.relay(2).kill();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return phone.socket().state() == QAbstractSocket::UnconnectedState; }));
    // At once, before the dead instance's registration of the phone has expired.
    TestPeer back;
    ASSERT_TRUE(back.connect(relays.relay(1).url(), phoneQuery("phone-a")));
    // The desktop must hear that the old connection is gone as well as that phone-a has joined
    // again, although the id is the same both times.
    const auto left = desktop.waitFor(QStringLiteral("device_left"));
    ASSERT_TRUE(left);
    const auto joined = desktop.waitFor(QStringLiteral("device_joined"));
    ASSERT_TRUE(joined);
    EXPECT_EQ(joined->value("data").toObject().value("deviceId"), QStringLiteral("phone-a"));
    EXPECT_EQ(exchange(back, desktop, QStringLiteral("after-"), 20), expected(QStringLiteral("after-"), 20));
    // The desktop's acknowledgements reach the phone on its new instance.
    desktop.send(relayedMessage(QStringLiteral("phone-a"),
        { { QStringLiteral("type"), QStringLiteral("delivery_ack") },
            { QStringLiteral("data"), QJsonObject { { QStringLiteral("messageId"), QStringLiteral("after-0") } } } }));
    const auto ack = back.waitFor(QStringLiteral("delivery_ack"));
    ASSERT_TRUE(ack);
    EXPECT_EQ(innerType(*ack), QStringLiteral("delivery_ack"));
}

TEST_F(RelayScaleOutTest, WithoutRedisARelayRefusesDevicesAndServesAgainWhenItIsBack)
{
    RawRelayClient desktop;
    ASSERT_TRUE(desktop.open(relays.relay(0).port(), desktopQuery()));
    // Losing Redis also closes desktops that are already connected, not just new ones; both get
    // 1013, the WebSocket code for trying again later.
    relays.redis().stop();
    EXPECT_EQ(desktop.waitForClose(), 1013);
    EXPECT_EQ(desktop.closeReason(), QStringLiteral("relay unavailable"));
    EXPECT_EQ(rawClose(relays.relay(0).port(), desktopQuery()).code, 1013);

    // Redis back (empty: its data was not kept), the relays serve again and the desktop binds its key anew.
    ASSERT_TRUE(relays.redis().start(relays.redis().port()));
    TestPeer back;
    // Tried again for up to ten seconds, since a relay may still refuse devices until it has
    // reached Redis again.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return back.connect(relays.first(), desktopQuery()); }, 10000));
    TestPeer phone;
    ASSERT_TRUE(phone.connect(relays.last(), phoneQuery("phone-a")));
    EXPECT_TRUE(back.waitFor(QStringLiteral("device_joined")));
}

} // namespace
