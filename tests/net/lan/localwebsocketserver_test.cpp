#include "lantestsupport.h"

#include "config/appconfig.h"
#include "diagnostics/logbuffer.h"
#include "net/lan/websocketframe.h"
#include "platform/fake/fakeclock.h"
#include "support/testsupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSysInfo>

#include <gtest/gtest.h>

using namespace LanTest;

namespace {

const QByteArray switching = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                             "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n";

QString tag(int session)
{
    return QStringLiteral("[LocalWS #%1]").arg(session);
}

QByteArray json(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray textFrame(const QString& text, const QString& messageId = {})
{
    QJsonObject message { { "type", "text" }, { "data", QJsonObject { { "text", text } } } };
    if (!messageId.isEmpty())
        message.insert("messageId", messageId);
    return RawClient::clientFrame(WebSocketFrame::Text, json(message));
}

QJsonObject payloadOf(const std::optional<ServerFrame>& frame)
{
    return frame ? QJsonDocument::fromJson(frame->payload).object() : QJsonObject();
}

class LanServerTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Lines still queued from an earlier test's server belong to that test.
        TestSupport::drainEvents();
        log.clear();
        recorder = std::make_unique<RecordingServer>(clock);
        ASSERT_TRUE(recorder->start());
    }

    quint16 port() const { return recorder->port(); }

    // The close line of a session, once it has been logged.
    QString closeLine(int session)
    {
        const QString prefix = tag(session) + QStringLiteral(" 已断开");
        log.waitFor(prefix);
        for (const QString& line : log.lines())
            if (line.startsWith(prefix))
                return line;
        return {};
    }

    // Sends a ping and waits for its pong: proof that everything sent before it was handled.
    bool roundTrip(RawClient& phone)
    {
        phone.write(RawClient::clientFrame(WebSocketFrame::Ping, "sync"));
        const auto pong = phone.nextFrame();
        return pong && pong->firstByte == 0x8A && pong->payload == "sync";
    }

    void TearDown() override
    {
        recorder.reset();
        TestSupport::drainEvents();
    }

    FakeClock clock;
    LogWatch log;
    std::unique_ptr<RecordingServer> recorder;
};

} // namespace

TEST_F(LanServerTest, RefusalsAreAnsweredByteForByteAndClosed)
{
    struct Case {
        const char* name;
        QByteArray request;
        QByteArray answer;
        QString logLine;
        QString reason;
    };
    const std::vector<Case> cases {
        { "not UTF-8", "GET / HTTP/1.1\r\nX: \xC3\x28\r\n\r\n", "HTTP/1.1 400\r\nContent-Length: 11\r\n\r\nBad Request",
            QStringLiteral(" WebSocket 握手被拒绝 · HTTP 400 · 请求头非 UTF-8"), QStringLiteral("握手请求头非 UTF-8") },
        { "request line", "HELLO\r\n\r\n", "HTTP/1.1 400\r\nContent-Length: 11\r\n\r\nBad Request",
            QStringLiteral(" WebSocket 握手被拒绝 · HTTP 400 · 请求行无效"), QStringLiteral("握手请求行无效") },
        { "no upgrade", "GET / HTTP/1.1\r\nHost: a\r\n\r\n",
            "HTTP/1.1 400\r\nContent-Length: 23\r\n\r\nNot a WebSocket request",
            QStringLiteral(" WebSocket 握手被拒绝 · HTTP 400 · 缺少升级头"),
            QStringLiteral("握手缺少 WebSocket 升级头") },
        { "browser origin", RawClient::upgradeRequest("Origin: http://localhost\r\n"),
            "HTTP/1.1 400\r\nContent-Length: 23\r\n\r\nNot a WebSocket request",
            QStringLiteral(" WebSocket 握手被拒绝 · HTTP 400 · 缺少升级头"),
            QStringLiteral("握手缺少 WebSocket 升级头") },
    };
    int session = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++session;
        RawClient client(port());
        client.write(c.request);
        EXPECT_EQ(client.readUntilClosed(), c.answer);
        EXPECT_TRUE(log.waitFor(tag(session) + c.logLine));
        EXPECT_EQ(
            closeLine(session), tag(session) + QStringLiteral(" 已断开 · 阶段 tcp · 持续 0 ms · 原因 ") + c.reason);
    }
    EXPECT_EQ(
        recorder->states(), (std::vector { LocalConnectionState::disconnected, LocalConnectionState::connecting }));
}

TEST_F(LanServerTest, DiscoveryAnswersAValidProbeAndClosesSilentlyOtherwise)
{
    const QString deviceId = AppConfig::shared().stableRelayDeviceId();
    const QByteArray nonce = "0123456789abcdefABCDEF-0123456789";
    RawClient probe(port());
    probe.write("GET /tessory/identity?nonce=" + nonce + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    const QByteArray answer = probe.readUntilClosed();
    const qsizetype split = answer.indexOf("\r\n\r\n") + 4;
    const QJsonObject body = QJsonDocument::fromJson(answer.sliced(split)).object();
    EXPECT_EQ(answer.first(split),
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nCache-Control: no-store\r\nConnection: close\r\n"
        "Content-Length: "
            + QByteArray::number(answer.size() - split) + "\r\n\r\n");
    EXPECT_EQ(body,
        (QJsonObject {
            { "type", "lan_identity" }, { "nonce", QString::fromLatin1(nonce) }, { "relayDeviceId", deviceId } }));
    EXPECT_EQ(closeLine(1), tag(1) + QStringLiteral(" 已断开 · 阶段 tcp · 持续 0 ms · 原因 发现验证完成"));

    RawClient bad(port());
    bad.write("GET /tessory/identity?nonce=" + nonce + "_ HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(bad.readUntilClosed(), QByteArray());
    EXPECT_EQ(closeLine(2), tag(2) + QStringLiteral(" 已断开 · 阶段 tcp · 持续 0 ms · 原因 无效的发现请求"));
}

TEST_F(LanServerTest, UpgradeGreetsAndPromotes)
{
    RawClient phone(port());
    const auto greeting = phone.upgrade();
    ASSERT_TRUE(greeting);
    EXPECT_EQ(greeting->firstByte, 0x81);
    const QJsonObject message = payloadOf(greeting);
    const QJsonObject data = message.value("data").toObject();
    EXPECT_EQ(message.value("type").toString(), QStringLiteral("greeting"));
    EXPECT_EQ(message.value("version").toString(), QStringLiteral("1.0"));
    EXPECT_EQ(message.value("messageId").toString().size(), 36);
    EXPECT_EQ(message.value("timestamp").toInteger(), clock.wallMs());
    EXPECT_EQ(data.value("computerName").toString(), QSysInfo::machineHostName());
    EXPECT_EQ(data.value("relayDeviceId").toString(), AppConfig::shared().stableRelayDeviceId());
    EXPECT_EQ(data.value("userDomain").toString(), QString());
    EXPECT_EQ(data.value("capabilities").toArray(),
        QJsonArray({ "delivery_ack_v1", "manual_clipboard_v1", "safe_paste_v1", "send_enter_v1", "enter_only_v1",
            "delivery_dedup_v1", "input_preview_v1" }));
    EXPECT_EQ(data.value("message").toString(),
        QStringLiteral("已连接到 %1 (%2)").arg(QSysInfo::machineHostName(), data.value("userName").toString()));

    ASSERT_TRUE(log.waitFor(tag(1) + QStringLiteral(" WebSocket 握手成功，已发送 greeting")));
    EXPECT_TRUE(log.contains(tag(1) + QStringLiteral(" WebSocket 101 已完整发出")));
    EXPECT_TRUE(log.contains(tag(1) + QStringLiteral(" TCP 已接入 · 127.0.0.1:")));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return recorder->infos().size() == 1; }));
    EXPECT_EQ(recorder->infos()[0],
        QStringList({ QSysInfo::machineHostName(), data.value("userName").toString(), QString() }));
    EXPECT_EQ(recorder->states(),
        (std::vector {
            LocalConnectionState::disconnected, LocalConnectionState::connecting, LocalConnectionState::connected }));
}

TEST_F(LanServerTest, RequestSplitOverSegmentsAndFramesInTheSameSegment)
{
    RawClient phone(port());
    const QByteArray request = RawClient::upgradeRequest();
    // Each piece is seen by the server on its own before the next is sent.
    for (int i = 0; i < 3; ++i) {
        phone.write(request.mid(i * 20, 20));
        ASSERT_TRUE(
            TestSupport::waitUntil([&] { return log.count(tag(1) + QStringLiteral(" 收到 TCP 20 字节")) == i + 1; }));
        EXPECT_TRUE(phone.received().isEmpty());
    }
    // The rest of the head, two text frames and an unmasked ping arrive together.
    phone.write(request.sliced(60) + textFrame("one", "A") + textFrame("two", "B")
        + RawClient::clientFrame(WebSocketFrame::Ping, "abc", false));
    ASSERT_TRUE(phone.take(switching));
    EXPECT_TRUE(log.contains(tag(1)
        + QStringLiteral(" 收到 TCP %1 字节 · handshake=false · 缓冲 %2 字节")
              .arg(request.size() - 60 + 2 * textFrame("one", "A").size() + 5)
              .arg(request.size() + 2 * textFrame("one", "A").size() + 5)));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return recorder->texts().size() == 2; }));
    EXPECT_EQ(recorder->texts()[0].text, QStringLiteral("one"));
    EXPECT_EQ(recorder->texts()[1].text, QStringLiteral("two"));

    // The ping was answered in the same pass, before promotion's greeting or after it.
    std::vector<ServerFrame> frames;
    for (int i = 0; i < 2; ++i) {
        auto frame = phone.nextFrame();
        ASSERT_TRUE(frame);
        frames.push_back(*frame);
    }
    const bool pongFirst = frames[0].firstByte == 0x8A;
    const ServerFrame& pong = pongFirst ? frames[0] : frames[1];
    EXPECT_EQ(QByteArray(1, char(pong.firstByte)) + char(pong.payload.size()) + pong.payload,
        QByteArray::fromHex("8A03616263"));
}

TEST_F(LanServerTest, FrameRulesAndTheirCloseReasons)
{
    struct Case {
        const char* name;
        QByteArray frames;
        QString reason;
    };
    const std::vector<Case> cases {
        { "close with code", RawClient::clientFrame(WebSocketFrame::Close, QByteArray::fromHex("03E8") + "bye"),
            QStringLiteral("手机发送 Close 1000") },
        { "empty close", RawClient::clientFrame(WebSocketFrame::Close, {}), QStringLiteral("手机发送 Close") },
        { "binary and pong are consumed, then a one-byte close",
            RawClient::clientFrame(WebSocketFrame::Binary, "xx") + RawClient::clientFrame(WebSocketFrame::Pong, "y")
                + RawClient::clientFrame(WebSocketFrame::Close, "z"),
            QStringLiteral("手机发送 Close") },
        { "length of 2^63", QByteArray::fromHex("81FF8000000000000000"), QStringLiteral("帧长度超出范围") },
    };
    int session = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++session;
        RawClient phone(port());
        ASSERT_TRUE(phone.upgrade());
        phone.write(c.frames + textFrame("after the end"));
        EXPECT_TRUE(phone.waitClosed());
        EXPECT_TRUE(closeLine(session).endsWith(QStringLiteral(" · 原因 ") + c.reason));
        EXPECT_TRUE(closeLine(session).contains(QStringLiteral("阶段 websocket")));
    }
    TestSupport::drainEvents();
    EXPECT_TRUE(recorder->texts().empty());
}

TEST_F(LanServerTest, HandshakeDeadlineClosesOnlyUnpromotedSessions)
{
    RawClient silent(port());
    ASSERT_TRUE(log.waitFor(tag(1) + QStringLiteral(" TCP 已接入")));
    RawClient phone(port());
    ASSERT_TRUE(phone.upgrade());

    clock.advance(4999);
    EXPECT_FALSE(log.contains(tag(1) + QStringLiteral(" 已断开")));
    clock.advance(1);
    EXPECT_TRUE(silent.waitClosed());
    EXPECT_EQ(closeLine(1), tag(1) + QStringLiteral(" 已断开 · 阶段 tcp · 持续 5000 ms · 原因 握手超时"));

    clock.advance(20'000);
    EXPECT_TRUE(roundTrip(phone));
    EXPECT_FALSE(log.contains(tag(2) + QStringLiteral(" 已断开")));
}

TEST_F(LanServerTest, IdleSessionClosesAtTheFirstTickAfter180Seconds)
{
    RawClient phone(port());
    ASSERT_TRUE(phone.upgrade());
    clock.advance(20'000);
    ASSERT_TRUE(roundTrip(phone)); // last data at 20 s

    clock.advance(160'000); // tick at 180 s: idle 160 s
    EXPECT_FALSE(log.contains(tag(1) + QStringLiteral(" 已断开")));
    clock.advance(29'999);
    EXPECT_FALSE(log.contains(tag(1) + QStringLiteral(" 已断开")));
    clock.advance(1); // tick at 210 s: idle 190 s
    EXPECT_TRUE(phone.waitClosed());
    EXPECT_EQ(
        closeLine(1), tag(1) + QStringLiteral(" 已断开 · 阶段 websocket · 持续 210000 ms · 原因 空闲 190s 无入站数据"));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return recorder->states().size() == 4; }));
    EXPECT_EQ(recorder->states().back(), LocalConnectionState::connecting);
}

TEST_F(LanServerTest, SeventeenthPendingConnectionIsCancelledSilently)
{
    std::vector<std::unique_ptr<RawClient>> pending;
    for (int i = 1; i <= 16; ++i) {
        pending.push_back(std::make_unique<RawClient>(port()));
        ASSERT_TRUE(log.waitFor(tag(i) + QStringLiteral(" TCP 已接入")));
    }
    RawClient refused(port());
    EXPECT_TRUE(refused.waitClosed());
    EXPECT_FALSE(log.contains(tag(17)));

    // Once one of them leaves, the next connection is accepted and takes the next number.
    pending.front().reset();
    ASSERT_TRUE(log.waitFor(tag(1) + QStringLiteral(" 已断开 · 阶段 tcp · 持续 0 ms · 原因 手机已关闭 TCP 连接")));
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        RawClient next(port());
        return log.waitFor(tag(17) + QStringLiteral(" TCP 已接入"), 200);
    }));
}

TEST_F(LanServerTest, NewestPhoneWinsAndTheReplacedPhonesAcknowledgementIsDropped)
{
    RawClient first(port());
    ASSERT_TRUE(first.upgrade());
    first.write(textFrame("from the first phone", "FIRST"));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return recorder->texts().size() == 1; }));

    RawClient second(port());
    ASSERT_TRUE(second.upgrade());
    EXPECT_TRUE(first.waitClosed());
    EXPECT_TRUE(closeLine(1).endsWith(QStringLiteral("原因 已接受新的 WebSocket 会话")));
    ASSERT_TRUE(roundTrip(second));
    EXPECT_EQ(recorder->states(),
        (std::vector { LocalConnectionState::disconnected, LocalConnectionState::connecting,
            LocalConnectionState::connected, LocalConnectionState::connected }));

    recorder->texts()[0].completion(true);
    ASSERT_TRUE(roundTrip(second)); // the acknowledgement, had it been sent, would have come first

    second.write(textFrame("enter", "SECOND") + textFrame("no id"));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return recorder->texts().size() == 3; }));
    recorder->texts()[2].completion(true);
    recorder->texts()[1].completion(false);
    const QJsonObject ack = payloadOf(second.nextFrame());
    EXPECT_EQ(ack.value("type").toString(), QStringLiteral("delivery_ack"));
    EXPECT_EQ(ack.value("data").toObject(),
        (QJsonObject { { "messageId", "SECOND" }, { "status", "failed" }, { "error", "input_failed" } }));
    ASSERT_TRUE(roundTrip(second));

    recorder->texts()[1].completion(true);
    EXPECT_EQ(payloadOf(second.nextFrame()).value("data").toObject(),
        (QJsonObject { { "messageId", "SECOND" }, { "status", "delivered" }, { "error", "" } }));
    EXPECT_EQ(recorder->states().size(), 4u);
}

TEST_F(LanServerTest, CallbacksRunOnTheThreadsTheCoordinatorExpects)
{
    RawClient phone(port());
    ASSERT_TRUE(phone.upgrade());
    phone.write(RawClient::clientFrame(WebSocketFrame::Text,
        R"({"type":"input_preview","data":{"sessionId":"s1","sequence":1,"text":"pre","visible":true,"listening":true}})"));
    phone.write(RawClient::clientFrame(WebSocketFrame::Text,
        R"({"type":"device_info","data":{"deviceName":"Pixel","manufacturer":"Acme","model":"P1"}})"));
    phone.write(RawClient::clientFrame(WebSocketFrame::Text, R"({"type":"clipboard_image","data":{"base64":"AAEC"}})"));
    phone.write(RawClient::clientFrame(
        WebSocketFrame::Text, R"({"type":"text","data":{"text":"","mode":"Keyboard","options":{"pressEnter":true}}})"));
    ASSERT_TRUE(
        TestSupport::waitUntil([&] { return recorder->texts().size() == 1 && recorder->images().size() == 1; }));

    EXPECT_EQ(recorder->threadLog(),
        QStringList({ "state:work", "listening:work", "state:work", "state:work", "info:work", "preview:work",
            "info:main", "image:main", "text:main" }));
    EXPECT_EQ(recorder->previews().at(0).text, QStringLiteral("pre"));
    EXPECT_EQ(recorder->infos().at(1), QStringList({ "Pixel", "Acme", "P1" }));
    EXPECT_EQ(recorder->images().at(0), QByteArray::fromHex("000102"));
    const ReceivedText text = recorder->texts().at(0);
    EXPECT_EQ(text.mode, QStringLiteral("Keyboard"));
    EXPECT_EQ(text.options, (TextOptions { std::nullopt, std::nullopt, true }));
    EXPECT_TRUE(text.messageId.isEmpty());
    EXPECT_TRUE(log.contains(tag(1) + QStringLiteral(" 收到 text · 0 字 · mode=other（内容未记录）")));
}

TEST_F(LanServerTest, StopClosesEverythingAndNumberingContinuesAfterRestart)
{
    RawClient phone(port());
    ASSERT_TRUE(phone.upgrade());
    RawClient waiting(port());
    ASSERT_TRUE(log.waitFor(tag(2) + QStringLiteral(" TCP 已接入")));

    recorder->server().stop();
    EXPECT_TRUE(phone.waitClosed());
    EXPECT_TRUE(waiting.waitClosed());
    EXPECT_TRUE(closeLine(1).endsWith(QStringLiteral("阶段 websocket · 持续 0 ms · 原因 服务停止")));
    EXPECT_TRUE(closeLine(2).endsWith(QStringLiteral("阶段 tcp · 持续 0 ms · 原因 服务停止")));
    ASSERT_TRUE(log.waitFor(QStringLiteral("[LocalWS] 监听已取消")));
    EXPECT_EQ(recorder->server().serverPort(), 0);
    EXPECT_EQ(recorder->states().back(), LocalConnectionState::disconnected);

    ASSERT_TRUE(recorder->start());
    RawClient later(recorder->port());
    ASSERT_TRUE(later.upgrade());
    EXPECT_TRUE(log.contains(tag(3) + QStringLiteral(" TCP 已接入")));
    TestSupport::drainEvents();
    EXPECT_EQ(recorder->states(),
        (std::vector { LocalConnectionState::disconnected, LocalConnectionState::connecting,
            LocalConnectionState::connected, LocalConnectionState::disconnected, LocalConnectionState::disconnected,
            LocalConnectionState::connecting, LocalConnectionState::connected }));
    EXPECT_EQ(recorder->listening().back(),
        std::make_pair(true, QStringLiteral("✓ 监听成功 - 端口 %1（绑定所有接口）").arg(recorder->port())));
}

TEST_F(LanServerTest, ListeningFailureIsReportedAndPhoneLeavingReturnsToConnecting)
{
    RecordingServer clash(clock);
    clash.server().start(port());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !clash.listening().empty(); }));
    EXPECT_FALSE(clash.listening()[0].first);
    EXPECT_TRUE(clash.listening()[0].second.startsWith(QStringLiteral("✗ 监听失败: ")));
    EXPECT_EQ(clash.states(), (std::vector { LocalConnectionState::disconnected, LocalConnectionState::disconnected }));

    auto phone = std::make_unique<RawClient>(port());
    ASSERT_TRUE(phone->upgrade());
    phone.reset();
    EXPECT_TRUE(closeLine(1).endsWith(QStringLiteral("阶段 websocket · 持续 0 ms · 原因 手机已关闭 TCP 连接")));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return recorder->states().size() == 4; }));
    EXPECT_EQ(recorder->states().back(), LocalConnectionState::connecting);
}

TEST_F(LanServerTest, OversizedInputClosesTheSession)
{
    RawClient endlessHead(port());
    endlessHead.write("GET / HTTP/1.1\r\nX: " + QByteArray(20'000, 'a'));
    EXPECT_TRUE(endlessHead.waitClosed());
    EXPECT_TRUE(closeLine(1).endsWith(QStringLiteral("阶段 tcp · 持续 0 ms · 原因 握手请求头超过 16 KiB")));

    RawClient flood(port());
    ASSERT_TRUE(flood.upgrade());
    // A frame that claims a terabyte is never complete; its buffer must not grow past the cap.
    flood.write(QByteArray::fromHex("81FF0000010000000000") + QByteArray(4, 'k'));
    const QByteArray chunk(1024 * 1024, 'z');
    for (int i = 0; i < 70 && !flood.isClosed(); ++i) {
        flood.write(chunk);
        TestSupport::waitUntil([&] { return flood.isClosed(); }, 1);
    }
    EXPECT_TRUE(flood.waitClosed(10'000));
    EXPECT_TRUE(closeLine(2).endsWith(QStringLiteral("原因 接收缓冲超过 64 MiB")));
}

TEST_F(LanServerTest, ConnectionLogKeepsCloseLinesAndNeverReceivedContent)
{
    const QByteArray image = "SECRET-IMAGE-BYTES";
    RawClient phone(port());
    ASSERT_TRUE(phone.upgrade());
    for (const QByteArray& message :
        {
            textFrame(QStringLiteral("SECRET 文本 42"), QStringLiteral("SECRET-ID")),
            RawClient::clientFrame(WebSocketFrame::Text,
                R"({"type":"input_preview","data":{"sessionId":"SECRET-S","sequence":1,"text":"SECRET","visible":true,"listening":true}})"),
            RawClient::clientFrame(
                WebSocketFrame::Text, R"({"type":"clipboard_image","data":{"base64":")" + image.toBase64() + R"("}})"),
            RawClient::clientFrame(
                WebSocketFrame::Text, R"({"type":"device_info","data":{"deviceName":"SECRET-PHONE"}})"),
            RawClient::clientFrame(WebSocketFrame::Text, R"({"type":"SECRET-TYPE","data":{}})"),
            RawClient::clientFrame(WebSocketFrame::Text, R"({"SECRET":)"),
            RawClient::clientFrame(WebSocketFrame::Close, QByteArray::fromHex("03E9")),
        })
        phone.write(message);
    EXPECT_TRUE(phone.waitClosed());
    ASSERT_TRUE(log.waitFor(tag(1) + QStringLiteral(" 已断开")));
    TestSupport::drainEvents();

    const QString file = QString::fromUtf8(TestSupport::readFile(LogBuffer::shared().logFilePath()));
    for (const QString& expected : {
             tag(1) + QStringLiteral(" 收到 text · 12 字 · mode=-（内容未记录）"),
             tag(1) + QStringLiteral(" 收到图片 · %1 字节（内容未记录）").arg(image.size()),
             tag(1) + QStringLiteral(" 已收到手机身份信息"),
             tag(1) + QStringLiteral(" 未知消息类型 · 名称长度 11"),
             tag(1) + QStringLiteral(" JSON 解析失败或缺 type · 10 字节（内容未记录）"),
             tag(1) + QStringLiteral(" 已断开 · 阶段 websocket · 持续 0 ms · 原因 手机发送 Close 1001"),
         })
        EXPECT_TRUE(file.contains(expected)) << qPrintable(expected);
    EXPECT_FALSE(file.contains(QStringLiteral("SECRET")));
    EXPECT_FALSE(file.contains(QString::fromLatin1(image.toBase64())));
}

TEST_F(LanServerTest, PhoneThatNeverReadsCannotGrowTheSendQueue)
{
    RawClient phone(port());
    phone.stopReading();
    phone.write(RawClient::upgradeRequest());
    const QByteArray ping = RawClient::clientFrame(WebSocketFrame::Ping, QByteArray(1024 * 1024, 'p'));
    for (int i = 0; i < 100 && !log.contains(tag(1) + QStringLiteral(" 已断开")); ++i) {
        phone.write(ping);
        TestSupport::waitUntil([] { return false; }, 5);
    }
    EXPECT_TRUE(closeLine(1).endsWith(QStringLiteral("原因 发送积压超过 64 MiB")));
}
