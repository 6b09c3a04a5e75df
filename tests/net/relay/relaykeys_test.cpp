// Desktop keys on the reference relay: the session belongs to the desktop that first claimed it with its key,
// on one relay and across relays sharing a Redis. Strangers are played with the ids they can learn.
#include "relaycluster.h"
#include "support/testsupport.h"
#include "testpeer.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

const QString desktopId = QStringLiteral("pc_mac_11111111-2222-3333-4444-555555555555");
const QString desktopKey = QStringLiteral("Ak3_-9zQwErTyUiOpAsDfGhJkLzXcVbNm1234567890");
const QString otherKey = QStringLiteral("Bk3_-9zQwErTyUiOpAsDfGhJkLzXcVbNm1234567890");

QString query(const QString& id, const QString& type, const QString& session, const QString& key = {})
{
    QString text = QStringLiteral("deviceId=%1&deviceType=%2").arg(id, type);
    if (!session.isEmpty())
        text += QStringLiteral("&sessionId=") + session;
    if (!key.isEmpty())
        text += QStringLiteral("&desktopKey=") + key;
    return text;
}

QString desktopQuery(const QString& key = desktopKey)
{
    return query(desktopId, QStringLiteral("pc"), desktopId, key);
}

struct Closed {
    int code = 0;
    QString reason;
};

// Opens a connection that the relay is expected to close, and what it closed it with.
Closed attempt(const QString& relayUrl, const QString& text)
{
    TestPeer peer;
    peer.socket().open(QUrl(relayUrl + QStringLiteral("/ws/relay?") + text));
    TestSupport::waitUntil([&] { return peer.socket().state() == QAbstractSocket::UnconnectedState; });
    return { int(peer.socket().closeCode()), peer.socket().closeReason() };
}

bool closesWith(TestPeer& peer, int code, const QString& reason)
{
    return TestSupport::waitUntil([&] { return peer.socket().state() == QAbstractSocket::UnconnectedState; })
        && int(peer.socket().closeCode()) == code && peer.socket().closeReason() == reason;
}

QJsonObject text(const QString& id)
{
    const QJsonObject inner { { "type", "text" }, { "messageId", id }, { "data", QJsonObject { { "text", id } } } };
    return relayedMessage(desktopId, inner);
}

class RelayKeysTest : public ::testing::TestWithParam<RelayCluster::Kind> {
protected:
    void SetUp() override { ASSERT_TRUE(relays.start(GetParam(), { QStringLiteral("--ping-interval-ms"), "500" })); }

    // The desktop on the first relay with its key, its phone on the last, paired.
    void pairDesktop()
    {
        ASSERT_TRUE(desktop.connect(relays.first(), desktopQuery()));
        ASSERT_TRUE(
            phone.connect(relays.last(), query(QStringLiteral("phone-1"), QStringLiteral("mobile"), desktopId)));
        ASSERT_TRUE(desktop.waitFor(QStringLiteral("device_joined")));
        ASSERT_TRUE(phone.waitFor(QStringLiteral("device_matched")));
    }

    RelayCluster relays;
    TestPeer desktop;
    TestPeer phone;
};

TEST_P(RelayKeysTest, StrangersWithTheDesktopsIdsAreRefusedAndTheDesktopKeepsItsPhone)
{
    pairDesktop();
    const QString pc = QStringLiteral("pc");
    const QString mobile = QStringLiteral("mobile");
    const struct {
        const char* who;
        QString query;
        int code;
        QString reason;
    } strangers[] = {
        { "keyless desktop with the desktop's id", query(desktopId, pc, desktopId), 4004, "desktop key required" },
        { "keyless desktop, id alone", query(desktopId, pc, {}), 4004, "desktop key required" },
        { "desktop with another key", desktopQuery(otherKey), 4004, "desktop key mismatch" },
        { "another desktop claiming the session", query("pc-stranger", pc, desktopId), 4004, "desktop key required" },
        { "phone with the desktop's id", query(desktopId, mobile, desktopId), 4004, "desktop key required" },
        { "phone with the desktop's id and another key", query(desktopId, mobile, {}, otherKey), 4004,
            "desktop key mismatch" },
        { "key for a session not its own", query("pc-stranger", pc, desktopId, otherKey), 1008, "bad relay address" },
        { "malformed key", desktopQuery(QStringLiteral("short")), 1008, "bad relay address" },
    };
    for (const auto& stranger : strangers) {
        const Closed closed = attempt(relays.last(), stranger.query);
        EXPECT_EQ(closed.code, stranger.code) << stranger.who;
        EXPECT_EQ(closed.reason, stranger.reason) << stranger.who;
    }
    // Through all of it the pair stands: nothing was replaced and the phone's texts reach the desktop.
    EXPECT_FALSE(desktop.receives(QStringLiteral("device_left"), 100));
    phone.send(text(QStringLiteral("after-strangers")));
    const auto forwarded = desktop.waitFor(QStringLiteral("text"));
    ASSERT_TRUE(forwarded);
    EXPECT_EQ(forwarded->value("fromDeviceId"), QStringLiteral("phone-1"));
    EXPECT_EQ(desktop.socket().state(), QAbstractSocket::ConnectedState);
}

TEST_P(RelayKeysTest, TheDesktopKeepsReceivingWhileAStrangerKeepsTrying)
{
    pairDesktop();
    int refused = 0;
    int delivered = 0;
    for (int i = 0; i < 20; ++i) {
        TestPeer stranger;
        stranger.socket().open(QUrl(relays.last() + QStringLiteral("/ws/relay?") + query(desktopId, "pc", desktopId)));
        phone.send(text(QStringLiteral("T%1").arg(i)));
        if (desktop.waitFor(QStringLiteral("text")))
            ++delivered;
        TestSupport::waitUntil([&] { return stranger.socket().state() == QAbstractSocket::UnconnectedState; });
        refused += int(stranger.socket().closeCode()) == 4004;
    }
    EXPECT_EQ(refused, 20);
    EXPECT_EQ(delivered, 20);
}

TEST_P(RelayKeysTest, TheKeyHolderReplacesItsOwnStaleConnectionAndKeylessHolders)
{
    // A keyless desktop holds the session (an older Tessory, or a stranger while the desktop was away): the key
    // holder takes it over, and from then on the keyless one is refused.
    TestPeer keyless;
    ASSERT_TRUE(keyless.connect(relays.last(), query(desktopId, "pc", desktopId)));
    TestPeer keylessOther;
    ASSERT_TRUE(keylessOther.connect(relays.last(), query("pc-squatter", "pc", {})));
    ASSERT_TRUE(desktop.connect(relays.first(), desktopQuery()));
    EXPECT_TRUE(closesWith(keyless, 4000, QStringLiteral("replaced by the session's key holder")));
    EXPECT_EQ(attempt(relays.last(), query(desktopId, "pc", desktopId)).code, 4004);

    // The desktop coming back with its key replaces its stale connection, and pairs as before.
    TestPeer again;
    ASSERT_TRUE(again.connect(relays.last(), desktopQuery()));
    EXPECT_TRUE(closesWith(desktop, 4000, QStringLiteral("replaced")));
    ASSERT_TRUE(phone.connect(relays.first(), query(QStringLiteral("phone-1"), "mobile", desktopId)));
    EXPECT_TRUE(again.waitFor(QStringLiteral("device_joined")));
    phone.send(text(QStringLiteral("to-the-desktop")));
    EXPECT_TRUE(again.waitFor(QStringLiteral("text")));
    EXPECT_EQ(keylessOther.socket().state(), QAbstractSocket::ConnectedState);
}

TEST_P(RelayKeysTest, AKeylessSessionTakesAKeyholderFromAnotherSession)
{
    // A keyless desktop's session behaves as without keys, and a key binds only the keyed desktop's own session.
    TestPeer first;
    ASSERT_TRUE(first.connect(relays.first(), query("pc-plain", "pc", "pc-plain")));
    EXPECT_EQ(attempt(relays.last(), query("pc-other", "pc", "pc-plain")).code, 4003);
    TestPeer keyed;
    ASSERT_TRUE(keyed.connect(relays.last(), query("pc-keyed", "pc", "pc-keyed", otherKey)));
    keyed.send({ { "type", "join_session" }, { "data", QJsonObject { { "sessionId", desktopId } } } });
    ASSERT_TRUE(desktop.connect(relays.first(), desktopQuery()));
    // The keyed desktop could not move into the session bound to another key.
    ASSERT_TRUE(phone.connect(relays.last(), query(QStringLiteral("phone-1"), "mobile", desktopId)));
    EXPECT_TRUE(desktop.waitFor(QStringLiteral("device_joined")));
    EXPECT_FALSE(keyed.receives(QStringLiteral("device_joined"), 200));
}

INSTANTIATE_TEST_SUITE_P(Engines, RelayKeysTest,
    ::testing::Values(RelayCluster::Kind::Single, RelayCluster::Kind::Redis),
    [](const auto& info) { return std::string(kindName(info.param)); });

TEST(RelayKeysStateTest, ABindingSurvivesARestartWithTheStateFile)
{
    QTemporaryDir dir;
    const QString state = dir.filePath(QStringLiteral("relay-state.json"));
    {
        RelayProcess relay;
        ASSERT_TRUE(relay.start(0, { QStringLiteral("--state"), state }));
        TestPeer desktop;
        ASSERT_TRUE(desktop.connect(relay.url(), desktopQuery()));
        // A clean stop writes what is pending.
        EXPECT_EQ(relay.terminate(), 0);
        EXPECT_TRUE(closesWith(desktop, 1001, QStringLiteral("relay shutting down")));
    }
    const QByteArray saved = TestSupport::readFile(state);
    EXPECT_FALSE(saved.contains(desktopKey.toUtf8()));
    EXPECT_TRUE(saved.contains(desktopId.toUtf8()));
    struct stat status { };
    ASSERT_EQ(::stat(QFile::encodeName(state).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    RelayProcess restarted;
    ASSERT_TRUE(restarted.start(0, { QStringLiteral("--state"), state }));
    EXPECT_EQ(attempt(restarted.url(), desktopQuery(QString())).reason, QStringLiteral("desktop key required"));
    EXPECT_EQ(attempt(restarted.url(), desktopQuery(otherKey)).reason, QStringLiteral("desktop key mismatch"));
    TestPeer desktop;
    EXPECT_TRUE(desktop.connect(restarted.url(), desktopQuery()));

    // Without the state file the binding is gone with the process.
    RelayProcess forgetful;
    ASSERT_TRUE(forgetful.start());
    TestPeer first;
    ASSERT_TRUE(first.connect(forgetful.url(), desktopQuery(otherKey)));
}

TEST(RelayKeysStateTest, ADamagedStateFileStopsTheRelayAndIsKept)
{
    QTemporaryDir dir;
    const QString state = dir.filePath(QStringLiteral("relay-state.json"));
    const QByteArray damaged = R"({"version":1,"desktopKeys":{"pc_1":{"sha256":"not-hex","lastUsed":1}}})";
    ASSERT_TRUE(TestSupport::writeFile(state, damaged));
    RelayProcess relay;
    EXPECT_FALSE(relay.start(0, { QStringLiteral("--state"), state }));
    relay.process().waitForFinished(5000);
    EXPECT_EQ(relay.process().exitCode(), 2);
    EXPECT_TRUE(relay.errorOutput().contains("entry 1 is damaged"));
    EXPECT_EQ(TestSupport::readFile(state), damaged);
}

} // namespace
