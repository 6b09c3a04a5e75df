/*
 * Connects raw TCP clients to a recording server and compares its answers byte for byte, then
 * checks the log lines and callbacks those bytes lead to. Requests go in through RawClient,
 * answers come back over the same socket, and the server's side of the story is read from the log
 * watch and the recorder. Sessions are numbered in the order they are accepted, so each test must
 * count its connections to pick the right log tag. Log lines and callbacks arrive from another
 * thread, so tests wait for them before looking. Durations read 0 ms because no test here advances
 * the clock.
 */
#include "lanserverfixture.h"

#include "config/appconfig.h"
#include "diagnostics/logbuffer.h"

#include <QJsonArray>
#include <QSysInfo>

using namespace LanTest;

// What goes over the wire: exact HTTP answers, frames, messages and the callbacks they lead to.
TEST_F(LanServerTest, RefusalsAreAnsweredByteForByteAndClosed)
{
    // The answer must equal everything received up to the close. The log line and the reason are
    // separate texts: one is logged for the refusal, the other ends the session's close line.
    struct Case {
        const char* name;
        QByteArray request;
        QByteArray answer;
        QString logLine;
        QString reason;
    };
    const QByteArray forbidden = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nCache-Control: no-store\r\n"
                                 "Connection: close\r\n\r\n";
    // Each request fails a different check. In the first, C3 opens a two-byte UTF-8 sequence but
    // 28 is no continuation byte. The lengths match the bodies: "Bad Request" is 11 bytes, "Not a
    // WebSocket request" is 23.
    const std::vector<Case> cases {
        { "not UTF-8", "GET / HTTP/1.1\r\nX: \xC3\x28\r\n\r\n", "HTTP/1.1 400\r\nContent-Length: 11\r\n\r\nBad Request",
            QStringLiteral(" WebSocket 握手被拒绝 · HTTP 400 · 请求头非 UTF-8"), QStringLiteral("握手请求头非 UTF-8") },
        { "request line", "HELLO\r\n\r\n", "HTTP/1.1 400\r\nContent-Length: 11\r\n\r\nBad Request",
            QStringLiteral(" WebSocket 握手被拒绝 · HTTP 400 · 请求行无效"), QStringLiteral("握手请求行无效") },
        { "no upgrade", "GET /chat HTTP/1.1\r\nHost: a\r\n\r\n",
            "HTTP/1.1 400\r\nContent-Length: 23\r\n\r\nNot a WebSocket request",
            QStringLiteral(" WebSocket 握手被拒绝 · HTTP 400 · 缺少升级头"),
            QStringLiteral("握手缺少 WebSocket 升级头") },
        { "another page's origin", RawClient::upgradeRequest("Origin: http://evil.example\r\n"), forbidden,
            QStringLiteral(" WebSocket 握手被拒绝 · HTTP 403 · 网页来源不被允许"),
            QStringLiteral("握手来自不被允许的网页") },
        { "the page under a name that is not this machine's", "GET / HTTP/1.1\r\nHost: evil.example\r\n\r\n", forbidden,
            QStringLiteral(" 网页请求被拒绝 · HTTP 403 · Host 不是本机"), QStringLiteral("网页请求的 Host 不是本机") },
    };
    // Mirrors the server's numbering: every case opens one connection, so the counter goes up
    // before each one.
    int session = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++session;
        RawClient client(port());
        client.write(c.request);
        // Comparing the whole stream up to the close also rules out stray bytes after the answer.
        EXPECT_EQ(client.readUntilClosed(), c.answer);
        EXPECT_TRUE(log.waitFor(tag(session) + c.logLine));
        EXPECT_EQ(
            closeLine(session), tag(session) + QStringLiteral(" 已断开 · 阶段 tcp · 持续 0 ms · 原因 ") + c.reason);
    }
    // Five refused connections leave no trace in the state: it goes to connecting when the server
    // starts listening and never reaches connected.
    EXPECT_EQ(
        recorder->states(), (std::vector { LocalConnectionState::disconnected, LocalConnectionState::connecting }));
}

// A discovery probe is plain HTTP on the WebSocket port, so even a successful one ends in phase
// tcp without a promotion.
TEST_F(LanServerTest, DiscoveryAnswersAValidProbeAndClosesSilentlyOtherwise)
{
    const QString deviceId = AppConfig::shared().stableRelayDeviceId();
    const QByteArray nonce = "0123456789abcdefABCDEF-0123456789";
    RawClient probe(port());
    probe.write("GET /tessory/identity?nonce=" + nonce + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    const QByteArray answer = probe.readUntilClosed();
    // The 4 keeps the blank line with the head, so the rest is exactly the JSON body.
    const qsizetype split = answer.indexOf("\r\n\r\n") + 4;
    const QJsonObject body = QJsonDocument::fromJson(answer.sliced(split)).object();
    // Content-Length is computed from the body that really arrived, so a wrong header or a
    // truncated body fails here.
    EXPECT_EQ(answer.first(split),
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nCache-Control: no-store\r\nConnection: close\r\n"
        "Content-Length: "
            + QByteArray::number(answer.size() - split) + "\r\n\r\n");
    // Comparing parsed objects ignores the key order but still rejects a missing or additional
    // key.
    EXPECT_EQ(body,
        (QJsonObject {
            { "type", "lan_identity" }, { "nonce", QString::fromLatin1(nonce) }, { "relayDeviceId", deviceId } }));
    EXPECT_EQ(closeLine(1), tag(1) + QStringLiteral(" 已断开 · 阶段 tcp · 持续 0 ms · 原因 发现验证完成"));

    // This nonce differs from the good one by the appended underscore alone, which is enough to
    // turn the probe down. The peer gets no bytes at all, not even an HTTP error; the reason is
    // found only in the log.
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
    // 0x81 is the final-fragment bit plus opcode 1, a complete text frame.
    EXPECT_EQ(greeting->firstByte, 0x81);
    const QJsonObject message = payloadOf(greeting);
    const QJsonObject data = message.value("data").toObject();
    EXPECT_EQ(message.value("type").toString(), QStringLiteral("greeting"));
    EXPECT_EQ(message.value("version").toString(), QStringLiteral("1.0"));
    // 36 characters is the length of a UUID written with hyphens and without braces.
    EXPECT_EQ(message.value("messageId").toString().size(), 36);
    // The time stamp comes from the injected clock, which stands still here, so it can be compared
    // exactly.
    EXPECT_EQ(message.value("timestamp").toInteger(), clock.wallMs());
    EXPECT_EQ(data.value("computerName").toString(), QSysInfo::machineHostName());
    EXPECT_EQ(data.value("relayDeviceId").toString(), AppConfig::shared().stableRelayDeviceId());
    EXPECT_EQ(data.value("userDomain").toString(), QString());
    EXPECT_EQ(data.value("capabilities").toArray(),
        QJsonArray({ "delivery_ack_v1", "manual_clipboard_v1", "safe_paste_v1", "send_enter_v1", "enter_only_v1",
            "delivery_dedup_v1", "input_preview_v1" }));
    // The test does not know the user name beforehand; it takes it from the greeting's own data
    // and checks that the readable message agrees with it.
    EXPECT_EQ(data.value("message").toString(),
        QStringLiteral("已连接到 %1 (%2)").arg(QSysInfo::machineHostName(), data.value("userName").toString()));

    // The line about the greeting is the last of the three, so once it is there the two checks
    // below need no wait of their own.
    ASSERT_TRUE(log.waitFor(tag(1) + QStringLiteral(" WebSocket 握手成功，已发送 greeting")));
    EXPECT_TRUE(log.contains(tag(1) + QStringLiteral(" WebSocket 101 已完整发出")));
    EXPECT_TRUE(log.contains(tag(1) + QStringLiteral(" TCP 已接入 · 127.0.0.1:")));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return recorder->infos().size() == 1; }));
    // Before a phone has described itself, the info callback carries the computer's own values,
    // the same ones the greeting holds.
    EXPECT_EQ(recorder->infos()[0],
        QStringList({ QSysInfo::machineHostName(), data.value("userName").toString(), QString() }));
    EXPECT_EQ(recorder->states(),
        (std::vector {
            LocalConnectionState::disconnected, LocalConnectionState::connecting, LocalConnectionState::connected }));
}

// Covers both ways TCP can cut the stream: a request head spread over four writes, and frames that
// arrive behind the head before the 101 has been sent.
TEST_F(LanServerTest, RequestSplitOverSegmentsAndFramesInTheSameSegment)
{
    RawClient phone(port());
    const QByteArray request = RawClient::upgradeRequest();
    // Each piece is seen by the server on its own before the next is sent.
    for (int i = 0; i < 3; ++i) {
        // Sends bytes 0 to 19, 20 to 39 and 40 to 59. Waiting for the matching log count keeps TCP
        // from merging the pieces.
        phone.write(request.mid(i * 20, 20));
        ASSERT_TRUE(
            TestSupport::waitUntil([&] { return log.count(tag(1) + QStringLiteral(" 收到 TCP 20 字节")) == i + 1; }));
        // An incomplete head must not draw an answer.
        EXPECT_TRUE(phone.received().isEmpty());
    }
    // The rest of the head, two text frames and an unmasked ping arrive together.
    phone.write(request.sliced(60) + textFrame("one", "A") + textFrame("two", "B")
        + RawClient::clientFrame(WebSocketFrame::Ping, "abc", false));
    // Consumes the 101 answer, so that nextFrame() below starts at a frame boundary.
    ASSERT_TRUE(phone.take(switching));
    // The first number counts the new bytes, the second adds the 60 already buffered. Both text
    // frames have the same size, and the unmasked ping takes 5 bytes: 2 of header and 3 of
    // payload. The line still says handshake=false because it is logged before the head is parsed.
    EXPECT_TRUE(log.contains(tag(1)
        + QStringLiteral(" 收到 TCP %1 字节 · handshake=false · 缓冲 %2 字节")
              .arg(request.size() - 60 + 2 * textFrame("one", "A").size() + 5)
              .arg(request.size() + 2 * textFrame("one", "A").size() + 5)));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return recorder->texts().size() == 2; }));
    EXPECT_EQ(recorder->texts()[0].text, QStringLiteral("one"));
    EXPECT_EQ(recorder->texts()[1].text, QStringLiteral("two"));
    EXPECT_EQ(recorder->texts()[1].characters, 3);

    // The ping was answered in the same pass, before promotion's greeting or after it.
    std::vector<ServerFrame> frames;
    for (int i = 0; i < 2; ++i) {
        auto frame = phone.nextFrame();
        ASSERT_TRUE(frame);
        frames.push_back(*frame);
    }
    // 0x8A is the final-fragment bit plus opcode 10, a pong. The order of pong and greeting is
    // left open, so either position is accepted.
    const bool pongFirst = frames[0].firstByte == 0x8A;
    const ServerFrame& pong = pongFirst ? frames[0] : frames[1];
    // 8A, length 03 and 61 62 63: the pong returns the ping's "abc".
    EXPECT_EQ(QByteArray(1, char(pong.firstByte)) + char(pong.payload.size()) + pong.payload,
        QByteArray::fromHex("8A03616263"));
}

// Each case ends its session by a frame, and the close line must name the reason. A text frame
// follows in the same write to show that nothing behind the end is processed.
TEST_F(LanServerTest, FrameRulesAndTheirCloseReasons)
{
    struct Case {
        const char* name;
        QByteArray frames;
        QString reason;
    };
    // 03E8 is 1000 in network byte order, and "bye" is the text after the code. A one-byte close
    // payload cannot hold a two-byte code, so it is reported like an empty one. In the last case
    // FF means masked with a 64-bit length, and 8000000000000000 is 2^63, one more than a signed
    // 64-bit integer can hold.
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
        // Matching the end of the line keeps the cases apart: a reason without a code would not
        // match "Close 1000".
        EXPECT_TRUE(closeLine(session).endsWith(QStringLiteral(" · 原因 ") + c.reason));
        EXPECT_TRUE(closeLine(session).contains(QStringLiteral("阶段 websocket")));
    }
    // Events still queued for the main thread must run first; otherwise an empty list could just
    // mean that the text had not been delivered yet.
    TestSupport::drainEvents();
    EXPECT_TRUE(recorder->texts().empty());
}

// Sends one message of each kind and checks the thread, the order and the content of the
// callbacks.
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
    // The text is sent last and delivered last, so its arrival means the earlier callbacks have
    // been recorded too.
    ASSERT_TRUE(
        TestSupport::waitUntil([&] { return recorder->texts().size() == 1 && recorder->images().size() == 1; }));

    // The work thread's own reports come in its order; the main thread's in theirs, each session's start first.
    QStringList work;
    // The two threads may interleave differently on each run, so their entries are split by suffix
    // and each list is compared on its own.
    QStringList main;
    for (const QString& entry : recorder->threadLog())
        (entry.endsWith(QStringLiteral(":work")) ? work : main) << entry;
    EXPECT_EQ(work, QStringList({ "state:work", "listening:work", "state:work", "state:work", "info:work" }));
    // Apart from the start, the order follows the messages as sent. The device_info message leads
    // to two callbacks, info and then identity. The info callback thus runs on both threads: on
    // the work thread for the computer's own values, on the main thread for the phone's.
    EXPECT_EQ(main,
        QStringList({ "started:main", "preview #1:main", "info:main", "identity:main", "image:main", "text:main" }));
    EXPECT_EQ(
        recorder->sessionEvents(), QStringList({ "started #1 127.0.0.1", "identity #1 Pixel|Acme|P1", "image #1" }));
    EXPECT_EQ(recorder->texts().at(0).session.id, 1u);
    EXPECT_EQ(recorder->texts().at(0).session.address, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(recorder->previews().at(0).text, QStringLiteral("pre"));
    EXPECT_EQ(recorder->infos().at(1), QStringList({ "Pixel", "Acme", "P1" }));
    // The base64 text AAEC decodes to the bytes 00 01 02.
    EXPECT_EQ(recorder->images().at(0), QByteArray::fromHex("000102"));
    const ReceivedText text = recorder->texts().at(0);
    EXPECT_EQ(text.mode, QStringLiteral("Keyboard"));
    // Options the phone left out stay unset instead of turning into false.
    EXPECT_EQ(text.options, (TextOptions { std::nullopt, std::nullopt, true }));
    EXPECT_TRUE(text.messageId.isEmpty());
    // The callback gets the mode as sent, while the log writes "other" for it. An empty text is
    // still delivered, since it can carry the Enter option.
    EXPECT_TRUE(log.contains(tag(1) + QStringLiteral(" 收到 text · 0 字 · mode=other（内容未记录）")));
}

// Every message but the close carries the word SECRET in its content, so a single search of the
// log file shows whether any of it was written.
TEST_F(LanServerTest, ConnectionLogKeepsCloseLinesAndNeverReceivedContent)
{
    const QByteArray image = "SECRET-IMAGE-BYTES";
    RawClient phone(port());
    ASSERT_TRUE(phone.upgrade());
    // The unknown type and the broken JSON must not end the session: the close frame behind them
    // still has to be read, 03E9 being code 1001.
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

    // Reads the file itself, after the close line and the queued events, so that what was really
    // written is searched.
    const QString file = QString::fromUtf8(TestSupport::readFile(LogBuffer::shared().logFilePath()));
    // These lines prove that the messages were logged, so the search below cannot pass on an empty
    // log. The sizes are 12 characters for "SECRET 文本 42" (16 bytes in UTF-8), 11 for
    // "SECRET-TYPE" and 10 bytes for the broken JSON.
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
    // The encoded image does not contain the word SECRET, so it needs its own search.
    EXPECT_FALSE(file.contains(QString::fromLatin1(image.toBase64())));
}
