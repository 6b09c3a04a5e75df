/*
 * Runs the tessory-phone tool as a child process against a LocalWebSocketServer inside the test
 * and checks both ends: the tool's exit code and JSON lines, and what the server's callbacks
 * received. The fixture starts the server, run passes its port to the tool and collects the
 * output, and outcome decides how the text callback answers. The expected exit codes are 0 for
 * success, 1 for a failed delivery, 2 for wrong usage and 3 when no answer comes in time or nobody
 * listens.
 */
#include "net/lan/localwebsocketserver.h"

#include "config/appconfig.h"
#include "support/testsupport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

struct PhoneRun {
    // Stays -1 when the process could not be started, which matches none of the expected exit
    // codes 0 to 3.
    int exitCode = -1;
    QList<QJsonObject> lines;
    QByteArray error;
};

struct Text {
    QString text;
    std::optional<QString> mode;
    std::optional<TextOptions> options;
    QString messageId;
};

// tessory-phone against a real server whose deliveries end the way each test chooses.
class PhoneTest : public testing::Test {
protected:
    enum class Outcome { Delivered, Failed, Never };

    // Port 0 lets the system pick a free port, so the number is known only once the server
    // listens; without the wait, run could pass 0 to the tool.
    void SetUp() override
    {
        server.setOnTextReceived(
            [this](LanSessionRef, CountedText text, std::optional<QString> mode, std::optional<TextOptions> options,
                QString messageId, DeliveryCompletion completion) {
                texts.push_back({ text.text, mode, options, messageId });
                // The parked completion is kept but not called, so the phone gets no
                // acknowledgement and runs into its timeout.
                if (outcome == Outcome::Never)
                    parked.push_back(completion);
                else
                    completion(outcome == Outcome::Delivered);
            });
        server.setOnInputPreview([this](LanSessionRef, InputPreviewMessage message) {
            // previews and infos are written under previewMutex, and the tests take the same lock
            // to read them.
            QMutexLocker lock(&previewMutex);
            previews.push_back(message);
        });
        server.setOnImageReceived([this](LanSessionRef, QByteArray image) { images.push_back(image); });
        server.setOnConnectionInfo([this](QString name, QString detail, QString model) {
            QMutexLocker lock(&previewMutex);
            infos.push_back({ name, detail, model });
        });
        server.start(0);
        ASSERT_TRUE(TestSupport::waitUntil([&] { return server.serverPort() != 0; }));
    }

    // Starts the tool, waits up to 20 seconds for it to end and returns its exit code, error text
    // and one JSON object per output line. Pass withPort as false when the arguments must reach
    // the tool exactly as given. A process that does not start within 5 seconds gives the default
    // result.
    PhoneRun run(QStringList arguments, bool withPort = true)
    {
        if (withPort)
            arguments << "--port" << QString::number(server.serverPort());
        QProcess phone;
        phone.start(TestSupport::buildPath("tools/phone/tessory-phone"), arguments);
        PhoneRun result;
        if (!phone.waitForStarted(5000))
            return result;
        // Deliveries are answered on this thread: keep its event loop running while the phone waits.
        EXPECT_TRUE(TestSupport::waitUntil([&] { return phone.state() == QProcess::NotRunning; }, 20000));
        result.exitCode = phone.exitCode();
        result.error = phone.readAllStandardError();
        // A line that is not a JSON object still adds an empty object, so it counts as a line and
        // types shows an empty name for it.
        for (const QByteArray& line : phone.readAllStandardOutput().split('\n'))
            if (!line.isEmpty())
                result.lines << QJsonDocument::fromJson(line).object();
        return result;
    }

    static QStringList types(const PhoneRun& run)
    {
        QStringList names;
        for (const QJsonObject& line : run.lines)
            names << line.value("type").toString();
        return names;
    }

    LocalWebSocketServer server;
    Outcome outcome = Outcome::Delivered;
    std::vector<Text> texts;
    std::vector<DeliveryCompletion> parked;
    QMutex previewMutex;
    std::vector<InputPreviewMessage> previews;
    std::vector<QStringList> infos;
    std::vector<QByteArray> images;
};

} // namespace

TEST_F(PhoneTest, SendExitsWithTheDeliveryOutcome)
{
    const PhoneRun delivered = run({ "send", "你好", "--id", "ID-1", "--mode", "paste", "--enter", "--auto-newline" });
    EXPECT_EQ(delivered.exitCode, 0) << delivered.error.constData();
    EXPECT_EQ(types(delivered), QStringList({ "greeting", "delivery_ack" }));
    EXPECT_EQ(delivered.lines.value(1).value("data").toObject().value("messageId").toString(), QStringLiteral("ID-1"));
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].text, QStringLiteral("你好"));
    EXPECT_EQ(texts[0].mode, QStringLiteral("paste"));
    // --enter and --auto-newline set the first and third option; the middle one was not asked for
    // and must arrive unset, not false.
    EXPECT_EQ(texts[0].options, (TextOptions { true, std::nullopt, true }));
    EXPECT_EQ(texts[0].messageId, QStringLiteral("ID-1"));

    outcome = Outcome::Failed;
    const PhoneRun failed = run({ "send", "x" });
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_EQ(failed.lines.value(1).value("data").toObject().value("status").toString(), QStringLiteral("failed"));
    EXPECT_EQ(texts.back().messageId.size(), 36); // a fresh UUID by default

    outcome = Outcome::Never;
    const PhoneRun silent = run({ "send", "x", "--timeout", "0.3" });
    EXPECT_EQ(silent.exitCode, 3);
    EXPECT_EQ(types(silent), QStringList({ "greeting" }));
}

TEST_F(PhoneTest, RepeatedSendsAndSendsWithoutId)
{
    const PhoneRun many = run({ "send", "again", "--count", "5", "--stats" });
    EXPECT_EQ(many.exitCode, 0);
    EXPECT_EQ(types(many).count("delivery_ack"), 5);
    EXPECT_TRUE(many.error.contains("medianMs"));

    const PhoneRun anonymous = run({ "send", "no id", "--no-id" });
    EXPECT_EQ(anonymous.exitCode, 0);
    // Five texts from the first run plus this one make six; the wait covers a text still on its
    // way to the callback when the tool has already exited.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return texts.size() == 6; }));
    EXPECT_TRUE(texts.back().messageId.isEmpty());
}

TEST_F(PhoneTest, DiscoverPreviewImageAndDeviceInfo)
{
    const PhoneRun discovered = run({ "discover" });
    EXPECT_EQ(discovered.exitCode, 0) << discovered.error.constData();
    ASSERT_EQ(discovered.lines.size(), 1);
    EXPECT_EQ(discovered.lines[0].value("type").toString(), QStringLiteral("lan_identity"));
    EXPECT_EQ(discovered.lines[0].value("relayDeviceId").toString(), AppConfig::shared().stableRelayDeviceId());

    EXPECT_EQ(run({ "preview", "abcdefgh" }).exitCode, 0);
    // Eight characters become four previews: the first holds three of them, the third all eight,
    // and the fourth, with sequence 4, is no longer visible.
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        QMutexLocker lock(&previewMutex);
        return previews.size() == 4;
    }));
    {
        QMutexLocker lock(&previewMutex);
        EXPECT_EQ(previews[0].text, QStringLiteral("abc"));
        EXPECT_EQ(previews[2].text, QStringLiteral("abcdefgh"));
        EXPECT_EQ(previews[3].sequence, 4);
        EXPECT_FALSE(previews[3].visible);
        EXPECT_TRUE(previews[0].visible && previews[0].listening);
        EXPECT_EQ(previews[0].sessionID, previews[3].sessionID);
    }

    QTemporaryDir dir;
    // Sixteen bytes are no complete picture; what matters is that they arrive unchanged.
    const QByteArray png = QByteArray::fromHex("89504E470D0A1A0A0000000D49484452");
    ASSERT_TRUE(TestSupport::writeFile(dir.filePath("image.png"), png));
    EXPECT_EQ(run({ "image", dir.filePath("image.png") }).exitCode, 0);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return images.size() == 1; }));
    EXPECT_EQ(images[0], png);

    EXPECT_EQ(run({ "device-info" }).exitCode, 0);
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        QMutexLocker lock(&previewMutex);
        return !infos.empty() && infos.back() == QStringList({ "tessory-phone", "Tessory", "simulator" });
    }));
}

TEST_F(PhoneTest, UsageErrorsAndNoDesktop)
{
    const std::vector<QStringList> usage {
        {},
        { "fly" },
        { "send" },
        { "send", "a", "b" },
        { "send", "a", "--id", "x", "--no-id" },
        { "send", "a", "--port", "70000" },
        { "send", "a", "--count", "0" },
        { "send", "a", "--bogus" },
        { "send", "a", "--relay", "http://127.0.0.1:3000", "--desktop-id", "d" },
        { "send", "a", "--relay", "127.0.0.1:3000", "--desktop-id", "d" },
        { "send", "a", "--relay", "ws://127.0.0.1:3000/ws/relay?deviceId=x", "--desktop-id", "d" },
    };
    // Without the fixture's port the empty list really is an empty command line, and the 70000
    // case has a single --port to be judged by.
    for (const QStringList& arguments : usage)
        EXPECT_EQ(run(arguments, false).exitCode, 2) << qPrintable(arguments.join(' '));

    // With no listener on the port, send and discover both end in 3, the same code as a missing
    // acknowledgement.
    const quint16 nobody = TestSupport::freeTcpPort();
    EXPECT_EQ(run({ "send", "a", "--port", QString::number(nobody), "--timeout", "2" }, false).exitCode, 3);
    EXPECT_EQ(run({ "discover", "--port", QString::number(nobody), "--timeout", "2" }, false).exitCode, 3);
}
