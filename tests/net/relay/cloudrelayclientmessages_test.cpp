/*
 * Checks how CloudRelayClient handles relay messages once its connection is open: which phone it
 * treats as the peer, which payloads it passes on and what it sends back. Each test starts
 * connected but unmatched, and a match has to come first, since texts from a phone that is not the
 * peer are dropped and acknowledgements have no target. Raw JSON goes in through a fake task; peer
 * changes and texts come back through callbacks, outgoing messages through the task's sent list.
 * The take helpers drain the event loop and return what is new since their last call.
 */
#include "fakerelaytask.h"
#include "net/relay/cloudrelayclient.h"
#include "platform/fake/fakeclock.h"
#include "relaytestsupport.h"

#include <QJsonArray>
#include <QSysInfo>

#include <gtest/gtest.h>

using RelayTestSupport::inner;
using RelayTestSupport::json;

namespace {

const QString own = QStringLiteral("pc_mac_OWN");

QString matched(const QString& id)
{
    return QStringLiteral(R"({"type":"device_matched","data":{"matchedDeviceType":"mobile","matchedDeviceId":"%1"}})")
        .arg(id);
}

// dataJson goes in as raw JSON, so the caller picks the kind of data: an object, an array, a
// number or, with quoted, a string. A single arg call fills the three places in one pass, so a %1
// inside the payload is left alone.
QString phone(const QString& from, const QString& dataJson, const QString& type = QStringLiteral("mobile"))
{
    return QStringLiteral(R"({"type":"message","fromDeviceId":"%1","fromDeviceType":"%2","data":%3})")
        .arg(from, type, dataJson);
}

// Turns text into a JSON string literal, escapes included, by wrapping it in an object and cutting
// that away: hi becomes {"s":"hi"}, from which mid(5) drops {"s": and chopped(1) the last brace,
// leaving "hi" with its quotes.
QString quoted(const QString& text)
{
    return RelayTestSupport::compact({ { "s", text } }).mid(5).chopped(1);
}

// The keys are not in alphabetical order, so writing the message out again from a parsed
// QJsonObject gives a different string from this one.
const QString textMessage = QStringLiteral(R"({"type":"text","messageId":"M1","data":{"text":"hi","mode":"paste"}})");

class CloudRelayMessagesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        config = RelayTestSupport::makeConfig(dir, QStringLiteral("ws://relay.test"));
        client = std::make_unique<CloudRelayClient>(*config, clock, tasks.factory());
        client->setOnPeerChange([this](const std::optional<CloudRelayPeer>& peer) { peers << peer; });
        client->setOnRelayText([this](const QString& text, const QString& from) {
            texts << text;
            senders << from;
        });
        client->setLanAddressProvider([] {
            return QList<IPWithMeta> { { QStringLiteral("192.168.1.3"), 90, QStringLiteral("eth0") },
                { QStringLiteral("10.0.0.2"), 70, QStringLiteral("wlan0") },
                { QStringLiteral("fe80::2"), 1, QStringLiteral("eth0") } };
        });
        client->start(own);
        task = tasks.waitFor(1);
        ASSERT_TRUE(task);
        task->open();
    }
    // The callbacks write to peers, texts and senders, which are declared after client and would
    // be destroyed before it.
    void TearDown() override { client.reset(); }

    // What the desktop sent since the last call, the heartbeats aside.
    QStringList takeSent()
    {
        TestSupport::drainEvents();
        // m_seen marks how much of the list earlier calls returned: with 1 seen and 3 sent, the
        // last two come back. task stays that of the first connection, so messages sent on a later
        // one do not appear here.
        QStringList all = task->sent();
        QStringList fresh = all.mid(m_seen);
        m_seen = int(all.size());
        return fresh;
    }
    QList<std::optional<CloudRelayPeer>> takePeers()
    {
        TestSupport::drainEvents();
        return std::exchange(peers, {});
    }
    QStringList takeTexts()
    {
        TestSupport::drainEvents();
        return std::exchange(texts, {});
    }

    QTemporaryDir dir;
    std::unique_ptr<AppConfig> config;
    FakeClock clock;
    FakeRelayTasks tasks;
    std::unique_ptr<CloudRelayClient> client;
    FakeRelayTask* task = nullptr;
    QList<std::optional<CloudRelayPeer>> peers;
    QStringList texts;
    QStringList senders;
    int m_seen = 0;
};

TEST_F(CloudRelayMessagesTest, ARelayMatchIsAnsweredWithTheDesktopsDeviceInfo)
{
    task->receive(matched(QStringLiteral("phone-a")));
    // A match made by the relay carries an id but no name, so the name is empty until the phone
    // sends its device_info.
    EXPECT_EQ(takePeers(), (QList<std::optional<CloudRelayPeer>> { CloudRelayPeer { QStringLiteral("phone-a"), {} } }));
    const QStringList sent = takeSent();
    ASSERT_EQ(sent.size(), 1);
    const QJsonObject outer = json(sent.first());
    EXPECT_EQ(outer.value(QStringLiteral("type")), QStringLiteral("message"));
    EXPECT_EQ(outer.value(QStringLiteral("targetDeviceId")), QStringLiteral("phone-a"));
    // The payload travels as JSON text inside a string, not as a nested object, which is why inner
    // is needed to read it.
    EXPECT_TRUE(outer.value(QStringLiteral("data")).isString());
    const QJsonObject info = inner(sent.first());
    EXPECT_EQ(info.value(QStringLiteral("type")), QStringLiteral("device_info"));
    EXPECT_EQ(info.value(QStringLiteral("version")), QStringLiteral("1.0"));
    const QJsonObject data = info.value(QStringLiteral("data")).toObject();
    EXPECT_EQ(data.value(QStringLiteral("relayDeviceId")), own);
    EXPECT_EQ(data.value(QStringLiteral("deviceName")), QSysInfo::machineHostName());
    EXPECT_EQ(data.value(QStringLiteral("deviceType")), QStringLiteral("pc"));
    EXPECT_EQ(data.value(QStringLiteral("lanAddresses")),
        QJsonArray({ QStringLiteral("10.0.0.2"), QStringLiteral("192.168.1.3") }));
    EXPECT_EQ(data.value(QStringLiteral("lanPort")), 8888);
    EXPECT_EQ(data.value(QStringLiteral("capabilities")).toArray().size(), 8);
}

TEST_F(CloudRelayMessagesTest, ForwardsTheMatchedPhonesPayloadsUnchangedInOrder)
{
    task->receive(matched(QStringLiteral("phone-a")));
    // A string payload is forwarded as it is, even if it is not JSON, while an object or array is
    // forwarded as its compact JSON text.
    task->receive(phone(QStringLiteral("phone-a"), quoted(textMessage)));
    task->receive(phone(QStringLiteral("phone-a"), textMessage));
    task->receive(phone(QStringLiteral("phone-a"), QStringLiteral("[1,2]")));
    task->receive(phone(QStringLiteral("phone-a"), quoted(QStringLiteral("not json at all"))));
    task->receiveBinary(phone(QStringLiteral("phone-a"), quoted(QStringLiteral("二进制"))).toUtf8());
    // Neither valid UTF-8 nor JSON: dropped, and the text "last" below shows that the connection
    // keeps receiving.
    task->receiveBinary(QByteArray("\xff\xfe{bad", 6));
    // Dropped: another phone, a desktop, a capitalised type, a number as data.
    task->receive(phone(QStringLiteral("phone-b"), textMessage));
    task->receive(phone(QStringLiteral("phone-a"), textMessage, QStringLiteral("pc")));
    task->receive(phone(QStringLiteral("phone-a"), textMessage, QStringLiteral("Mobile")));
    task->receive(phone(QStringLiteral("phone-a"), QStringLiteral("5")));
    task->receive(QStringLiteral(R"({"type":"heartbeat_request"})"));
    task->receive(QStringLiteral(R"({"type":"connect_success"})"));
    task->receive(phone(QStringLiteral("phone-a"), quoted(QStringLiteral("last"))));

    EXPECT_EQ(takeTexts(),
        QStringList({ textMessage, RelayTestSupport::compact(json(textMessage)), QStringLiteral("[1,2]"),
            QStringLiteral("not json at all"), QStringLiteral("二进制"), QStringLiteral("last") }));
    // Each comes with its sender, which the coordinator asks about.
    EXPECT_EQ(senders, QStringList(6, QStringLiteral("phone-a")));
    takeSent();
    EXPECT_TRUE(takeSent().isEmpty());
}

TEST_F(CloudRelayMessagesTest, ATextWhoseIdBreaksTheLimitIsRefusedBeforeItIsForwarded)
{
    const auto text = [](int idLength) {
        return QStringLiteral(R"({"type":"text","messageId":"%1","data":{"text":"hi"}})").arg(QString(idLength, u'i'));
    };
    task->receive(matched(QStringLiteral("phone-a")));
    // 129 characters are one too many whether the text comes as a string or as an object; 128
    // pass.
    task->receive(phone(QStringLiteral("phone-a"), quoted(text(129))));
    task->receive(phone(QStringLiteral("phone-a"), text(129)));
    task->receive(phone(QStringLiteral("phone-a"), quoted(text(128))));
    // Only texts use the id; another message carrying a long one is forwarded as before.
    const QString preview = QStringLiteral(R"({"type":"input_preview","messageId":"%1"})").arg(QString(129, u'i'));
    task->receive(phone(QStringLiteral("phone-a"), quoted(preview)));
    EXPECT_EQ(takeTexts(), QStringList({ text(128), preview }));
}

TEST_F(CloudRelayMessagesTest, APhoneNamingTheDesktopMatchesItselfButNeverTakesOverAMatch)
{
    // With no match yet the text is dropped rather than kept: it does not turn up after the match
    // below either.
    task->receive(phone(QStringLiteral("phone-a"), textMessage));
    EXPECT_TRUE(takeTexts().isEmpty());

    const QString infoA
        = QStringLiteral(R"({"type":"device_info","data":{"relayDeviceId":"%1","deviceName":"Pixel"}})").arg(own);
    // A device_info whose relayDeviceId is the desktop's own id makes its sender the peer, with
    // the name it gives, and is answered as a relay match is. The message itself is not forwarded
    // as text.
    task->receive(phone(QStringLiteral("phone-a"), infoA));
    EXPECT_EQ(takePeers(),
        (QList<std::optional<CloudRelayPeer>> {
            CloudRelayPeer { QStringLiteral("phone-a"), QStringLiteral("Pixel") } }));
    QStringList sent = takeSent();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(json(sent.first()).value(QStringLiteral("targetDeviceId")), QStringLiteral("phone-a"));
    EXPECT_TRUE(takeTexts().isEmpty());

    // The same claim from phone-b comes while phone-a is matched, so it brings no peer change, no
    // answer and no forwarding.
    task->receive(phone(QStringLiteral("phone-b"), infoA));
    task->receive(phone(QStringLiteral("phone-b"), textMessage));
    EXPECT_TRUE(takePeers().isEmpty());
    EXPECT_TRUE(takeSent().isEmpty());
    EXPECT_TRUE(takeTexts().isEmpty());
}

TEST_F(CloudRelayMessagesTest, AReplacedOrDepartedPhoneIsForgottenAndTheSessionReopened)
{
    // Each publication reports the match as it stands when it runs on the main thread.
    task->receive(matched(QStringLiteral("phone-a")));
    EXPECT_EQ(takePeers(), (QList<std::optional<CloudRelayPeer>> { CloudRelayPeer { QStringLiteral("phone-a"), {} } }));
    // Without a relayDeviceId this message could not make a match; coming from the phone already
    // matched, it adds the name.
    task->receive(
        phone(QStringLiteral("phone-a"), QStringLiteral(R"({"type":"device_info","data":{"deviceName":"A"}})")));
    EXPECT_EQ(takePeers(),
        (QList<std::optional<CloudRelayPeer>> { CloudRelayPeer { QStringLiteral("phone-a"), QStringLiteral("A") } }));
    // A match from the relay, unlike a phone's own claim, does replace the peer, and phone-a's
    // texts are dropped from then on.
    task->receive(matched(QStringLiteral("phone-b")));
    task->receive(phone(QStringLiteral("phone-a"), textMessage));
    EXPECT_EQ(takePeers(), (QList<std::optional<CloudRelayPeer>> { CloudRelayPeer { QStringLiteral("phone-b"), {} } }));
    EXPECT_TRUE(takeTexts().isEmpty());
    takeSent();

    // Joins naming another session or none, and leaves of anyone else, change nothing.
    task->receive(QStringLiteral(
        R"({"type":"device_joined","data":{"deviceType":"mobile","deviceId":"phone-c","sessionId":"pc_other"}})"));
    task->receive(QStringLiteral(R"({"type":"device_joined","data":{"deviceType":"mobile","deviceId":"phone-c"}})"));
    task->receive(QStringLiteral(R"({"type":"device_left","data":{"deviceId":"phone-a"}})"));
    EXPECT_TRUE(takePeers().isEmpty());
    EXPECT_TRUE(takeSent().isEmpty());

    // Now the peer itself leaves: the match is cleared and reported as nullopt, and the desktop
    // asks for its own session again with join_session.
    task->receive(QStringLiteral(R"({"type":"device_disconnected","data":{"deviceId":"phone-b"}})"));
    EXPECT_EQ(takePeers(), (QList<std::optional<CloudRelayPeer>> { std::nullopt }));
    EXPECT_EQ(
        takeSent(), QStringList({ QStringLiteral(R"({"data":{"sessionId":"pc_mac_OWN"},"type":"join_session"})") }));

    task->receive(QStringLiteral(
        R"({"type":"device_joined","data":{"deviceType":"mobile","deviceId":"phone-c","sessionId":"%1"}})")
                      .arg(own));
    EXPECT_EQ(takePeers(), (QList<std::optional<CloudRelayPeer>> { CloudRelayPeer { QStringLiteral("phone-c"), {} } }));
}

TEST_F(CloudRelayMessagesTest, AcknowledgementsGoToThePhoneMatchedWhenSent)
{
    // With nobody matched there is no target, so nothing is sent.
    client->sendDeliveryAck(QStringLiteral("M0"), true);
    EXPECT_TRUE(takeSent().isEmpty());

    task->receive(matched(QStringLiteral("phone-a")));
    takeSent();
    // An empty message id has nothing to acknowledge, so these three calls give two messages.
    client->sendDeliveryAck(QString(), true);
    client->sendDeliveryAck(QStringLiteral("M1"), true);
    client->sendDeliveryAck(QStringLiteral("M2"), false);
    // Both have to be there before takeSent moves the mark, or the second would fall into a later
    // call.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return task->sent().size() >= m_seen + 2; }));
    const QStringList sent = takeSent();
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(json(sent[0]).value(QStringLiteral("targetDeviceId")), QStringLiteral("phone-a"));
    EXPECT_EQ(inner(sent[0]).value(QStringLiteral("type")), QStringLiteral("delivery_ack"));
    EXPECT_EQ(inner(sent[0]).value(QStringLiteral("data")).toObject(),
        QJsonObject({ { "messageId", "M1" }, { "status", "delivered" }, { "error", "" } }));
    EXPECT_EQ(inner(sent[1]).value(QStringLiteral("data")).toObject(),
        QJsonObject({ { "messageId", "M2" }, { "status", "failed" }, { "error", "input_failed" } }));

    // An answer meant for another phone than the one matched now goes nowhere.
    client->sendDeliveryAck(QStringLiteral("M4"), true, QStringLiteral("phone-b"));
    client->sendDeliveryAck(QStringLiteral("M5"), true, QStringLiteral("phone-a"));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return task->sent().size() >= m_seen + 1; }));
    const QStringList targeted = takeSent();
    ASSERT_EQ(targeted.size(), 1);
    EXPECT_EQ(inner(targeted[0]).value(QStringLiteral("data")).toObject().value(QStringLiteral("messageId")),
        QStringLiteral("M5"));

    RelayTestSupport::LogTap log;
    task->failSends(QStringLiteral("Broken pipe"));
    client->sendDeliveryAck(QStringLiteral("M3"), true);
    ASSERT_TRUE(
        TestSupport::waitUntil([&] { return log.count(QStringLiteral("[Relay] 回执发送失败: Broken pipe")) == 1; }));
}

TEST_F(CloudRelayMessagesTest, NothingFromAFailedConnectionReachesTheCoordinator)
{
    task->receive(matched(QStringLiteral("phone-a")));
    takePeers();
    // Received before the failure, published after it: dropped on the main thread.
    task->receive(phone(QStringLiteral("phone-a"), quoted(QStringLiteral("late"))));
    task->close(1006);
    EXPECT_TRUE(takeTexts().isEmpty());
    // Asked for between two connections; the check on second at the end shows that it is not held
    // back and sent on the new one.
    client->sendDeliveryAck(QStringLiteral("M1"), true);
    clock.advance(2000);
    FakeRelayTask* second = tasks.waitFor(2);
    second->open();
    // The match ended with the old connection, so phone-a has to be matched again before its texts
    // pass.
    second->receive(phone(QStringLiteral("phone-a"), textMessage));
    EXPECT_TRUE(takeTexts().isEmpty());
    EXPECT_TRUE(takePeers().isEmpty());
    EXPECT_TRUE(second->sent().isEmpty());
}

} // namespace
