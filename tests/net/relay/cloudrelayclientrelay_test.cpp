// The relay client against the reference relay, a real process on 127.0.0.1, with test-played phones.
#include "net/relay/cloudrelayclient.h"
#include "net/relay/websocketrelaytask.h"
#include "platform/fake/fakeclock.h"
#include "relayprocess.h"
#include "relaytestsupport.h"
#include "testpeer.h"

#include <QJsonDocument>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTcpSocket>

#include <QWebSocketServer>

#include <gtest/gtest.h>

using RelayTestSupport::json;
using S = CloudRelayState;

namespace {

// Used both as the client's device id and as the session the phones join. It holds only letters,
// digits, "_" and "-", so the tests can put it into a query without escaping it.
const QString desktopId = QStringLiteral("pc_mac_11111111-2222-3333-4444-555555555555");

QJsonObject textInner(const QString& id, const QString& text)
{
    return { { QStringLiteral("type"), QStringLiteral("text") }, { QStringLiteral("messageId"), id },
        { QStringLiteral("data"), QJsonObject { { QStringLiteral("text"), text } } } };
}

// relayDeviceId names the desktop being addressed, not the phone that sends the message. The
// phone's own id comes from its connection query, and deviceName ends up as the second field of
// CloudRelayPeer.
QJsonObject deviceInfoInner(const QString& relayDeviceId, const QString& name)
{
    return { { QStringLiteral("type"), QStringLiteral("device_info") },
        { QStringLiteral("data"),
            QJsonObject {
                { QStringLiteral("relayDeviceId"), relayDeviceId }, { QStringLiteral("deviceName"), name } } } };
}

// The relayed envelope carries its payload as JSON text inside the "data" string, so it has to be
// parsed a second time. If "data" is missing or not a string, the result is an empty object and
// the caller's comparison fails.
QJsonObject innerOf(const QJsonObject& message)
{
    return QJsonDocument::fromJson(message.value(QStringLiteral("data")).toString().toUtf8()).object();
}

// Runs one client against one relay process. The client's callbacks append to states, peers and
// texts, and the tests wait on those lists. Time for the client is the FakeClock, so a scheduled
// reconnect happens only after a test advances it.
class CloudRelayOverRelayTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(relay.start()) << relay.errorOutput().constData(); }
    // The callbacks capture this and write to the lists. Those are declared after client and would
    // be destroyed before it, so the client has to go first.
    void TearDown() override { client.reset(); }

    // Callbacks are installed before start(), so the first state change is recorded too. A test
    // that calls this a second time must reset client beforehand, because the old config is
    // destroyed here before the old client is replaced.
    void startClient(const QString& serverURL, RelayTaskFactory factory = WebSocketRelayTask::factory())
    {
        config = RelayTestSupport::makeConfig(dir, serverURL);
        client = std::make_unique<CloudRelayClient>(*config, clock, std::move(factory));
        client->setOnState([this](CloudRelayState state) { states << state; });
        client->setOnPeerChange([this](const std::optional<CloudRelayPeer>& peer) { peers << peer; });
        client->setOnRelayText([this](const QString& text, const QString&) { texts << text; });
        client->start(desktopId);
    }
    bool connected() { return waitForState(S::Connected); }
    // Looks at the latest state only. A state recorded earlier satisfies it at once, so a test
    // that waits for the same state again must clear states or see a different one in between.
    bool waitForState(S state)
    {
        return TestSupport::waitUntil([&] { return !states.isEmpty() && states.last() == state; });
    }
    bool waitForPeer(const std::optional<CloudRelayPeer>& peer)
    {
        return TestSupport::waitUntil([&] { return !peers.isEmpty() && peers.last() == peer; });
    }
    // With joinSession the phone enters the desktop's session, and the relay matches the two on
    // connection. Without it the query is just "deviceId=phone-x&deviceType=mobile", and the phone
    // has to name the desktop in a message.
    QString phoneQuery(const QString& id, bool joinSession = true) const
    {
        return QStringLiteral("deviceId=%1&deviceType=mobile").arg(id)
            + (joinSession ? QStringLiteral("&sessionId=") + desktopId : QString());
    }

    RelayProcess relay;
    QTemporaryDir dir;
    std::unique_ptr<AppConfig> config;
    FakeClock clock;
    std::unique_ptr<CloudRelayClient> client;
    QList<CloudRelayState> states;
    QList<std::optional<CloudRelayPeer>> peers;
    QStringList texts;
};

TEST_F(CloudRelayOverRelayTest, MatchedByTheRelayThePhonesTextsArriveAndAcknowledgementsGoBack)
{
    startClient(relay.url());
    ASSERT_TRUE(connected());

    TestPeer phone;
    ASSERT_TRUE(phone.connect(relay.url(), phoneQuery(QStringLiteral("phone-a"))));
    // The match alone publishes the peer, with an empty name. The name is known only once the
    // phone has sent its device_info.
    ASSERT_TRUE(waitForPeer(CloudRelayPeer { QStringLiteral("phone-a"), {} }));
    ASSERT_TRUE(phone.waitFor(QStringLiteral("device_matched")));
    const std::optional<QJsonObject> announcement = phone.waitFor(QStringLiteral("device_info"));
    ASSERT_TRUE(announcement);
    EXPECT_EQ(announcement->value(QStringLiteral("fromDeviceId")), desktopId);
    EXPECT_EQ(innerOf(*announcement).value(QStringLiteral("data")).toObject().value(QStringLiteral("relayDeviceId")),
        desktopId);

    // Same phone id, now with a name: the peer is published again rather than matched anew.
    phone.send(relayedMessage(desktopId, deviceInfoInner(desktopId, QStringLiteral("Pixel"))));
    ASSERT_TRUE(waitForPeer(CloudRelayPeer { QStringLiteral("phone-a"), QStringLiteral("Pixel") }));
    ASSERT_TRUE(phone.waitFor(QStringLiteral("device_info")));

    // The non-ASCII text checks that UTF-8 survives the envelope, the relay and the client. The
    // whole inner object is compared below, so the client must pass it on unchanged.
    const QJsonObject text = textInner(QStringLiteral("M1"), QStringLiteral("你好 relay"));
    phone.send(relayedMessage(desktopId, text));
    // The same text as a binary message; then one that is not UTF-8, which is dropped without ending the loop.
    phone.sendBinary(
        QJsonDocument(relayedMessage(desktopId, textInner(QStringLiteral("M2"), QStringLiteral("二")))).toJson());
    // The byte c3 opens a two-byte sequence and needs a continuation byte from 80 to bf, but 28 is
    // "(", so decoding fails. The length is given explicitly: 2 bytes plus the 10 of " not utf-8".
    phone.sendBinary(QByteArray("\xc3\x28 not utf-8", 12));
    // M3 follows the invalid message on the same connection, so its arrival shows that the client
    // went on receiving.
    phone.send(relayedMessage(desktopId, textInner(QStringLiteral("M3"), QStringLiteral("last"))));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return texts.size() >= 3; }));
    // Lets a wrongly accepted fourth text arrive before the exact count is checked.
    TestSupport::drainEvents();
    ASSERT_EQ(texts.size(), 3);
    EXPECT_EQ(json(texts[0]), text);
    EXPECT_EQ(json(texts[1]).value(QStringLiteral("messageId")), QStringLiteral("M2"));
    EXPECT_EQ(json(texts[2]).value(QStringLiteral("messageId")), QStringLiteral("M3"));

    // The acknowledgement carries the id of the phone's own message, which is how the phone can
    // tell which text it belongs to.
    client->sendDeliveryAck(QStringLiteral("M1"), true);
    const std::optional<QJsonObject> ack = phone.waitFor(QStringLiteral("delivery_ack"));
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->value(QStringLiteral("fromDeviceId")), desktopId);
    EXPECT_EQ(ack->value(QStringLiteral("fromDeviceType")), QStringLiteral("pc"));
    EXPECT_EQ(innerOf(*ack).value(QStringLiteral("data")).toObject().value(QStringLiteral("messageId")),
        QStringLiteral("M1"));
}

TEST_F(CloudRelayOverRelayTest, APhoneOutsideTheSessionMatchesByNamingTheDesktop)
{
    startClient(relay.url());
    ASSERT_TRUE(connected());
    TestPeer phone;
    ASSERT_TRUE(phone.connect(relay.url(), phoneQuery(QStringLiteral("phone-x"), false)));
    // Sent before anything has tied this phone to the desktop. It travels ahead of M1 on the same
    // connection, so finding M1 as the first text below shows that M0 was dropped.
    phone.send(relayedMessage(desktopId, textInner(QStringLiteral("M0"), QStringLiteral("too early"))));
    phone.send(relayedMessage(desktopId, deviceInfoInner(desktopId, QStringLiteral("Galaxy"))));
    // Here the device_info makes the match, so the test waits for the peer with its name already
    // filled in.
    ASSERT_TRUE(waitForPeer(CloudRelayPeer { QStringLiteral("phone-x"), QStringLiteral("Galaxy") }));
    ASSERT_TRUE(phone.waitFor(QStringLiteral("device_info")));
    phone.send(relayedMessage(desktopId, textInner(QStringLiteral("M1"), QStringLiteral("now"))));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !texts.isEmpty(); }));
    EXPECT_EQ(json(texts.first()).value(QStringLiteral("messageId")), QStringLiteral("M1"));
}

TEST_F(CloudRelayOverRelayTest, ASecondPhoneIsIgnoredUntilTheFirstLeavesAndTheSessionIsRejoined)
{
    startClient(relay.url());
    ASSERT_TRUE(connected());
    TestPeer first;
    ASSERT_TRUE(first.connect(relay.url(), phoneQuery(QStringLiteral("phone-a"))));
    ASSERT_TRUE(waitForPeer(CloudRelayPeer { QStringLiteral("phone-a"), {} }));

    TestPeer second;
    ASSERT_TRUE(second.connect(relay.url(), phoneQuery(QStringLiteral("phone-b"))));
    second.send(relayedMessage(desktopId, deviceInfoInner(desktopId, QStringLiteral("B"))));
    second.send(relayedMessage(desktopId, textInner(QStringLiteral("B1"), QStringLiteral("ignored"))));
    // B1 and A1 travel over different connections, so B1 may reach the client after A1. Waiting
    // for A1 alone would not prove that B1 was ignored.
    first.send(relayedMessage(desktopId, textInner(QStringLiteral("A1"), QStringLiteral("accepted"))));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !texts.isEmpty(); }));
    // The desktop must not announce itself to the waiting phone. These 300 ms also give a late B1
    // time to show up before the texts are counted.
    EXPECT_FALSE(second.receives(QStringLiteral("device_info"), 300));
    EXPECT_EQ(texts.size(), 1);
    EXPECT_EQ(json(texts.first()).value(QStringLiteral("messageId")), QStringLiteral("A1"));

    // The first phone goes; the desktop's join_session has the relay pair the waiting phone. (The peer published
    // in between may already report the new phone: each publication reads the match when it runs.)
    first.close();
    // The name is empty although phone-b sent "B" earlier: what it sent while it was being ignored
    // is not remembered.
    ASSERT_TRUE(waitForPeer(CloudRelayPeer { QStringLiteral("phone-b"), {} }));
    ASSERT_TRUE(second.waitFor(QStringLiteral("device_joined")));
    ASSERT_TRUE(second.waitFor(QStringLiteral("device_info")));
    second.send(relayedMessage(desktopId, textInner(QStringLiteral("B2"), QStringLiteral("now accepted"))));
    // The two texts are A1 and B2. B1 is not delivered late when its sender becomes the peer.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return texts.size() == 2; }));
    EXPECT_EQ(json(texts.last()).value(QStringLiteral("messageId")), QStringLiteral("B2"));
}

TEST_F(CloudRelayOverRelayTest, ARelayKilledAndRestartedIsReconnectedOnSchedule)
{
    // Tapped before the client starts, so the first connection is logged as well. That is why the
    // last check expects two "已连接" lines, one for each successful connection.
    RelayTestSupport::LogTap log;
    startClient(relay.url());
    ASSERT_TRUE(connected());
    // The client keeps the address it was configured with, so the restarted relay has to listen on
    // the same port.
    const quint16 port = relay.port();
    relay.kill();
    ASSERT_TRUE(waitForState(S::Disconnected));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return log.count(QStringLiteral("[Relay] 2.0s 后重连 (1)")) == 1; }));

    // The first reconnect finds nobody; the second finds the relay back.
    clock.advance(2000);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return log.count(QStringLiteral("[Relay] 4.0s 后重连 (2)")) == 1; }));
    EXPECT_EQ(log.count(QStringLiteral("[Relay] 连接结束: Connection refused")), 1);
    ASSERT_TRUE(relay.start(port));
    // Without this, the check for an empty list after 3999 ms would see the states of the earlier
    // connection.
    states.clear();
    // The second attempt was scheduled for 4000 ms after the clock reached 2000, so it is due at
    // 6000. This stops at 5999, and the single millisecond below triggers it.
    clock.advance(3999);
    TestSupport::drainEvents();
    EXPECT_TRUE(states.isEmpty());
    clock.advance(1);
    ASSERT_TRUE(connected());
    EXPECT_EQ(log.count(QStringLiteral("[Relay] 已连接")), 2);
}

TEST_F(CloudRelayOverRelayTest, AConnectionClosedByTheRelayIsLoggedWithItsCodeAndRenewed)
{
    RelayTestSupport::LogTap log;
    startClient(relay.url());
    ASSERT_TRUE(connected());
    // Another connection under the desktop's id makes the relay close the older one with 4000.
    TestPeer impostor;
    // The deviceId is the same as the client's, and that is what makes the relay drop the client's
    // connection.
    ASSERT_TRUE(impostor.connect(relay.url(), QStringLiteral("deviceId=%1&deviceType=pc").arg(desktopId)));
    ASSERT_TRUE(waitForState(S::Disconnected));
    EXPECT_EQ(log.count(QStringLiteral("[Relay] 关闭 code=4000")), 1) << log.lines().join('\n').toStdString();
    EXPECT_EQ(log.count(QStringLiteral("[Relay] 2.0s 后重连 (1)")), 1);
    // The impostor leaves while the client is still waiting on the fake clock. The id is then free
    // when the reconnect falls due at 2000 ms.
    impostor.close();
    clock.advance(2000);
    ASSERT_TRUE(connected());
}

TEST_F(CloudRelayOverRelayTest, TheHeartbeatReachesTheRelayAndItsAnswerIsIgnored)
{
    startClient(relay.url());
    ASSERT_TRUE(connected());
    TestPeer phone;
    ASSERT_TRUE(phone.connect(relay.url(), phoneQuery(QStringLiteral("phone-a"))));
    ASSERT_TRUE(waitForPeer(CloudRelayPeer { QStringLiteral("phone-a"), {} }));
    // Moves the clock over three heartbeat periods at once, without any real waiting.
    clock.advance(CloudRelayClient::heartbeatIntervalMs * 3);
    phone.send(relayedMessage(desktopId, textInner(QStringLiteral("A1"), QStringLiteral("still there"))));
    // An answer to a heartbeat that was mistaken for a relayed text would be counted here beside
    // A1.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return texts.size() == 1; }));
    EXPECT_EQ(states.last(), S::Connected);
    // The latest state alone would not reveal a drop followed by a reconnect. Exactly one
    // Connected shows that the first connection lasted throughout.
    EXPECT_EQ(states.count(S::Connected), 1);
}

TEST_F(CloudRelayOverRelayTest, ThePhoneSimulatorSendsThroughTheRelayAndGetsItsAcknowledgement)
{
    startClient(relay.url());
    ASSERT_TRUE(connected());
    // The coordinator's part: acknowledge each relayed text once "delivered".
    client->setOnRelayText([this](const QString& text, const QString&) {
        texts << text;
        client->sendDeliveryAck(json(text).value(QStringLiteral("messageId")).toString(), true);
    });

    QProcess phone;
    // The full address, as tessory-relay prints it; the simulator takes the base from it.
    phone.start(TestSupport::buildPath(QStringLiteral("tools/phone/tessory-phone")),
        { QStringLiteral("--relay"), relay.url() + QStringLiteral("/ws/relay/"), QStringLiteral("--desktop-id"),
            desktopId, QStringLiteral("--phone-id"), QStringLiteral("phone-sim"), QStringLiteral("--id"),
            QStringLiteral("SIM-1"), QStringLiteral("--timeout"), QStringLiteral("10"), QStringLiteral("send"),
            QStringLiteral("经由中继") });
    // QProcess::waitForFinished would block this thread without running its event loop, so the
    // test polls the state instead.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return phone.state() == QProcess::NotRunning; }, 20000));
    EXPECT_EQ(phone.exitCode(), 0) << phone.readAllStandardError().constData();
    // The simulator prints one JSON object per line. Trimming removes the final newline, which
    // would otherwise leave an empty last element where the acknowledgement is expected.
    const QList<QByteArray> lines = phone.readAllStandardOutput().trimmed().split('\n');
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(json(QString::fromUtf8(lines.first())).value(QStringLiteral("type")), QStringLiteral("device_info"));
    const QJsonObject ack = json(QString::fromUtf8(lines.last()));
    EXPECT_EQ(ack.value(QStringLiteral("type")), QStringLiteral("delivery_ack"));
    EXPECT_EQ(ack.value(QStringLiteral("data")).toObject().value(QStringLiteral("messageId")), QStringLiteral("SIM-1"));
    ASSERT_EQ(texts.size(), 1);
    EXPECT_EQ(json(texts.first()).value(QStringLiteral("data")).toObject().value(QStringLiteral("text")),
        QStringLiteral("经由中继"));
    // Searches the whole list rather than its last entry, because the simulator has already exited
    // and a later publication may have followed its departure.
    EXPECT_TRUE(peers.contains(CloudRelayPeer { QStringLiteral("phone-sim"), QStringLiteral("tessory-phone") }));
}

// A throwaway self-signed certificate for 127.0.0.1, made with openssl.
bool makeCertificate(const QTemporaryDir& dir)
{
    QProcess openssl;
    // The URL's host is an IP address, so the certificate needs it as a subjectAltName for host
    // verification to succeed. The -nodes option leaves the key without a passphrase, so nothing
    // has to be typed in.
    openssl.start(QStringLiteral("openssl"),
        { QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
            QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("1"), QStringLiteral("-subj"),
            QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1"),
            QStringLiteral("-keyout"), dir.filePath(QStringLiteral("key.pem")), QStringLiteral("-out"),
            dir.filePath(QStringLiteral("cert.pem")) });
    // waitForFinished is also false when openssl cannot be started, so a machine without it fails
    // the ASSERT in the test. The exit code is read only after the process has ended.
    return openssl.waitForFinished(30000) && openssl.exitCode() == 0;
}

TEST_F(CloudRelayOverRelayTest, ConnectsOverTlsToARelayWhoseCertificateItTrusts)
{
    QTemporaryDir certificates;
    ASSERT_TRUE(makeCertificate(certificates));
    RelayProcess secure;
    ASSERT_TRUE(secure.start(0,
        { QStringLiteral("--tls-cert"), certificates.filePath(QStringLiteral("cert.pem")), QStringLiteral("--tls-key"),
            certificates.filePath(QStringLiteral("key.pem")) }))
        << secure.errorOutput().constData();

    // The system's trust store does not know the throwaway certificate.
    RelayTestSupport::LogTap log;
    startClient(secure.url(QStringLiteral("wss")));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return log.count(QStringLiteral("[Relay] 2.0s 后重连 (1)")) == 1; }));
    // Searches every recorded state, so even a brief Connected before the failure would be caught.
    EXPECT_FALSE(states.contains(S::Connected));
    // The client goes before the list is cleared, so it cannot add a late state to it, and before
    // startClient replaces config.
    client.reset();
    states.clear();

    QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
    // A self-signed certificate is its own issuer, so listing it as a CA is enough to verify it.
    // This replaces the default CA list instead of extending it.
    trusting.setCaCertificates(QSslCertificate::fromPath(certificates.filePath(QStringLiteral("cert.pem"))));
    startClient(secure.url(QStringLiteral("wss")), WebSocketRelayTask::factory(trusting));
    ASSERT_TRUE(connected());
    TestPeer phone;
    QSslConfiguration phoneTls = trusting;
    // The TLS configuration takes effect in the handshake, so it has to be set before connect().
    phone.socket().setSslConfiguration(phoneTls);
    ASSERT_TRUE(phone.connect(secure.url(QStringLiteral("wss")), phoneQuery(QStringLiteral("phone-tls"))));
    ASSERT_TRUE(waitForPeer(CloudRelayPeer { QStringLiteral("phone-tls"), {} }));
    phone.send(relayedMessage(desktopId, textInner(QStringLiteral("T1"), QStringLiteral("secret"))));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return texts.size() == 1; }));
}

// A relay that refuses this desktop's key closes with 4004 and a reason; both reach the coordinator over a real
// WebSocket, and the next attempt follows on the usual schedule.
TEST(CloudRelayWire, ARelayThatRefusesTheKeyIsHeardWithItsReason)
{
    QWebSocketServer server(QStringLiteral("refusing"), QWebSocketServer::NonSecureMode);
    // Port 0 lets the system pick a free port, which serverPort() then supplies for the client's
    // URL.
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    QStringList queries;
    QObject::connect(&server, &QWebSocketServer::newConnection, [&] {
        QWebSocket* socket = server.nextPendingConnection();
        queries << socket->requestUrl().query();
        // The WebSocket handshake has succeeded by now, so the refusal reaches the client as a
        // close frame with code and reason, not as a failed connection. 4004 lies in the range
        // 4000 to 4999 kept for private use, hence the cast.
        socket->close(QWebSocketProtocol::CloseCode(4004), QStringLiteral("desktop key mismatch"));
    });
    QTemporaryDir dir;
    auto config = RelayTestSupport::makeConfig(dir, QStringLiteral("ws://127.0.0.1:%1").arg(server.serverPort()));
    FakeClock clock;
    CloudRelayClient client(*config, clock, WebSocketRelayTask::factory());
    QStringList refusals;
    client.setOnKeyRefused([&](const QString& reason) { refusals << reason; });
    RelayTestSupport::LogTap log;
    client.start(QStringLiteral("pc_mac_X"));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !refusals.isEmpty(); }));
    EXPECT_EQ(refusals, QStringList { QStringLiteral("desktop key mismatch") });
    EXPECT_EQ(log.count(QStringLiteral("[Relay] 关闭 code=4004")), 1);
    EXPECT_TRUE(TestSupport::waitUntil([&] { return log.count(QStringLiteral("[Relay] 2.0s 后重连 (1)")) == 1; }));
    // The fake clock has not moved, so the scheduled retry cannot have connected yet.
    ASSERT_EQ(queries.size(), 1);
    EXPECT_TRUE(queries[0].endsWith(QStringLiteral("&desktopKey=") + config->relayDesktopKey()));
    clock.advance(2000);
    // A refused key does not stop the client: it connects again after 2000 ms, and the callback
    // runs for every refusal.
    EXPECT_TRUE(TestSupport::waitUntil([&] { return refusals.size() == 2; }));
}

TEST(CloudRelayWire, ABaseEndingInASlashRequestsAPathWithTwoSlashes)
{
    // A plain TCP server shows the request line exactly as sent, before any WebSocket code parses
    // it.
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    QTemporaryDir dir;
    auto config = RelayTestSupport::makeConfig(dir, QStringLiteral("ws://127.0.0.1:%1/").arg(server.serverPort()));
    FakeClock clock;
    CloudRelayClient client(*config, clock, WebSocketRelayTask::factory());
    // "+", "&" and "=" have meanings of their own in a query. They must arrive as %2B, %26 and
    // %3D, or the id would be split into other parameters.
    client.start(QStringLiteral("pc+a&b=c"));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return server.hasPendingConnections(); }));
    QTcpSocket* socket = server.nextPendingConnection();
    // Waits for a complete line, since the request may arrive in pieces.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return socket->canReadLine(); }));
    // The desktop's key goes last, and only there.
    EXPECT_EQ(socket->readLine().trimmed(),
        "GET //ws/relay?deviceId=pc%2Ba%26b%3Dc&deviceType=pc&sessionId=pc%2Ba%26b%3Dc&desktopKey="
            + config->relayDesktopKey().toLatin1() + " HTTP/1.1");
}

} // namespace
