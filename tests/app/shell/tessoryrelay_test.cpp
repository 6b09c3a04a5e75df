/*
 * Runs the relay and the headless program as child processes and plays the phone over a WebSocket,
 * to check that a text waits for approval, is typed once and is acknowledged. The fixture starts
 * the relay first, because the port it prints goes into the config file that the program has to
 * find when it starts. The phone wraps what it sends in an envelope and stores what comes back in
 * one list, which its wait and lookup methods search. That list fills as Qt delivers socket
 * events, so a check for something new has to go through a polling wait.
 */
#include "config/appconfig.h"
#include "config/paths.h"
#include "support/testsupport.h"
#include "tessoryharness.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QWebSocket>

#include <gtest/gtest.h>

namespace {

// A phone on the relay: joins the desktop's session and keeps every message the relay forwards to it.
class RelayPhone {
public:
    RelayPhone(quint16 relayPort, const QString& desktopId)
        : m_desktopId(desktopId)
    {
        // Connected before open(), so no message can arrive without a handler. Text that is not a
        // JSON object is kept as an empty object, which has no type and so matches none that the
        // tests look for.
        QObject::connect(&m_socket, &QWebSocket::textMessageReceived,
            [this](const QString& text) { m_received.append(QJsonDocument::fromJson(text.toUtf8()).object()); });
        QUrl url(QStringLiteral("ws://127.0.0.1:%1/ws/relay").arg(relayPort));
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("deviceId"), QStringLiteral("phone-e2e"));
        query.addQueryItem(QStringLiteral("deviceType"), QStringLiteral("mobile"));
        query.addQueryItem(QStringLiteral("sessionId"), desktopId);
        url.setQuery(query);
        m_socket.open(url);
    }

    bool waitForType(const QString& type)
    {
        // Looks at the type of the outer envelope and also accepts a message that came before the
        // call. It can't be used to wait for a second message of a type already received.
        return TestSupport::waitUntil([&] {
            return std::any_of(m_received.begin(), m_received.end(),
                [&](const QJsonObject& m) { return m.value(QStringLiteral("type")).toString() == type; });
        });
    }

    void send(const QString& type, const QString& messageId, const QJsonObject& data)
    {
        // The relay reads the outer object to find the target; the inner one is the message meant
        // for the desktop. Here the inner message is nested as an object, while acks() gets its
        // counterpart as a string.
        const QJsonObject inner { { "version", "1.0" }, { "type", type }, { "messageId", messageId },
            { "timestamp", 1700000000000.0 }, { "data", data } };
        const QJsonObject outer { { "type", "message" }, { "targetDeviceId", m_desktopId }, { "data", inner } };
        m_socket.sendTextMessage(QString::fromUtf8(QJsonDocument(outer).toJson(QJsonDocument::Compact)));
    }

    // The statuses of the delivery_ack messages received for this message id, in order.
    QStringList acks(const QString& messageId) const
    {
        QStringList statuses;
        // In a forwarded message "data" is a string that itself holds JSON, so it is parsed a
        // second time. When "data" is missing or not a string, the inner object comes out empty
        // and the message is skipped.
        for (const QJsonObject& message : m_received) {
            const QJsonObject inner
                = QJsonDocument::fromJson(message.value(QStringLiteral("data")).toString().toUtf8()).object();
            const QJsonObject data = inner.value(QStringLiteral("data")).toObject();
            if (inner.value(QStringLiteral("type")).toString() == QLatin1String("delivery_ack")
                && data.value(QStringLiteral("messageId")).toString() == messageId)
                statuses.append(data.value(QStringLiteral("status")).toString());
        }
        return statuses;
    }

private:
    QString m_desktopId;
    QWebSocket m_socket;
    QList<QJsonObject> m_received;
};

class TessoryRelay : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        relay.setProcessEnvironment(TessoryHarness::environment());
        // Port 0 lets the system choose a free port, so the real number has to be read from the
        // first line the relay prints.
        relay.start(TestSupport::buildPath(QStringLiteral("tools/relay/tessory-relay")),
            { QStringLiteral("--port"), QStringLiteral("0") });
        ASSERT_TRUE(relay.waitForStarted(10000));
        ASSERT_TRUE(TestSupport::waitUntil([&] { return relay.canReadLine(); }));
        const QString line = QString::fromUtf8(relay.readLine()).trimmed();
        // Takes the text after the last space: a line ending in " 40123" gives 40123. Anything
        // that is not a number gives 0, which the next assertion rejects.
        relayPort = quint16(line.section(u' ', -1).toUInt());
        ASSERT_GT(relayPort, 0) << line.toStdString();

        // The desktop's identity is shared with the child through the isolated user defaults.
        desktopId = AppConfig::shared().stableRelayDeviceId();
        // Local mode with this URL points the program at the relay just started. The file must be
        // written before a test starts the program.
        const QJsonObject config { { "serverMode", "local" },
            { "customServerURL", QStringLiteral("ws://127.0.0.1:%1").arg(relayPort) }, { "autoStart", false },
            { "cloudEnabled", true }, { "didAcknowledgeTrayReminder", true }, { "hasReviewedLoginStartup", true } };
        ASSERT_TRUE(TestSupport::writeFile(QDir(Paths::configDirectory()).filePath(QStringLiteral("config.json")),
            QJsonDocument(config).toJson(QJsonDocument::Compact)));
    }

    void TearDown() override
    {
        relay.kill();
        relay.waitForFinished(5000);
    }

    QTemporaryDir dir;
    QProcess relay;
    quint16 relayPort = 0;
    QString desktopId;
};

TEST_F(TessoryRelay, ATextThroughTheRelayWaitsForTheYesIsTypedOnceAndAcknowledgedThroughIt)
{
    TessoryHarness tessory(dir.filePath(QStringLiteral("tessory")));
    tessory.setTrustSimulator(false);
    ASSERT_TRUE(tessory.start({ QStringLiteral("--headless"), QStringLiteral("--input"), QStringLiteral("stdout"),
        QStringLiteral("--lan-port"), QString::number(TestSupport::freeTcpPort()) }));
    ASSERT_TRUE(tessory.waitForError(QStringLiteral("[状态] 云中继: 中继服务器已连接")))
        << tessory.errorText().toStdString();

    RelayPhone phone(relayPort, desktopId);
    ASSERT_TRUE(phone.waitForType(QStringLiteral("device_matched")));
    // The name sent here is the one the connection and request lines below must show.
    phone.send(QStringLiteral("device_info"), QStringLiteral("I-1"),
        { { "deviceName", "E2E Phone" }, { "relayDeviceId", desktopId } });
    EXPECT_TRUE(tessory.waitForError(QStringLiteral("[状态] 手机: 已连接到 E2E Phone（云端中继）")))
        << tessory.errorText().toStdString();

    // A phone this desktop has not allowed: its text waits, neither typed nor answered, until the user's yes.
    const QString text = QStringLiteral("云端你好，世界");
    phone.send(QStringLiteral("text"), QStringLiteral("R-1"), { { "text", text }, { "mode", "paste" } });
    ASSERT_TRUE(tessory.waitForError(
        QStringLiteral("[状态] 手机请求: E2E Phone · 云中继 · 手机 ID phone-e2e 想在这台电脑上输入文字")))
        << tessory.errorText().toStdString();
    // Expects the wait to run out: a passing run spends the full 500 ms here without an ack for
    // R-1.
    EXPECT_FALSE(TestSupport::waitUntil([&] { return !phone.acks(QStringLiteral("R-1")).isEmpty(); }, 500));
    EXPECT_TRUE(tessory.outputBytes().isEmpty());
    QProcess approve;
    approve.setProcessEnvironment(TessoryHarness::environment());
    approve.start(TessoryHarness::program(), { QStringLiteral("--approve-phone") });
    ASSERT_TRUE(TestSupport::waitUntil([&] { return approve.state() == QProcess::NotRunning; }));
    EXPECT_EQ(approve.exitCode(), 0) << approve.readAllStandardError().toStdString();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !phone.acks(QStringLiteral("R-1")).isEmpty(); }));
    EXPECT_EQ(phone.acks(QStringLiteral("R-1")), QStringList { QStringLiteral("delivered") });
    EXPECT_EQ(tessory.outputBytes(), text.toUtf8());

    // The repeat is answered at once and not typed again; the same id with another text fails.
    phone.send(QStringLiteral("text"), QStringLiteral("R-1"), { { "text", text }, { "mode", "paste" } });
    // Reuses R-1 with a different text. The acks then add up to three, the first counted too:
    // delivered, delivered for the repeat, failed for the changed text.
    phone.send(QStringLiteral("text"), QStringLiteral("R-1"), { { "text", "另一段" }, { "mode", "paste" } });
    ASSERT_TRUE(TestSupport::waitUntil([&] { return phone.acks(QStringLiteral("R-1")).size() == 3; }));
    EXPECT_EQ(phone.acks(QStringLiteral("R-1")),
        (QStringList { QStringLiteral("delivered"), QStringLiteral("delivered"), QStringLiteral("failed") }));
    EXPECT_EQ(tessory.outputBytes(), text.toUtf8());
    EXPECT_EQ(tessory.terminate(), 0);

    // Read after the program has ended, so it can add no more lines.
    const QString log = QString::fromUtf8(
        TestSupport::readFile(QDir(Paths::logDirectory()).filePath(QStringLiteral("connection.log"))));
    // The approved text has 7 characters, the comma included, and was sent twice, which makes two
    // lines. The changed text has 3 and does not match. The log may give the length but not the
    // words, as the next checks confirm.
    EXPECT_EQ(log.count(QStringLiteral("[Relay→Mac] 收到 7 字 事件发送权限=true")), 2) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("云端你好")));
    EXPECT_FALSE(log.contains(QStringLiteral("另一段")));
}

} // namespace
