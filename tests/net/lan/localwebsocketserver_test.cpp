/*
 * Drives whole sessions through their life and checks when and why the server ends them. Time
 * moves only when a test advances the clock, so limits can be checked one millisecond before and
 * exactly at the mark. A test usually opens connections, provokes one rule, waits for the close
 * and then compares the session's close line and the recorded list of states. Session numbers
 * follow the order of acceptance, so a test waits for one connection to be logged before it relies
 * on the next number.
 */
#include "lanserverfixture.h"

#include <QTcpServer>

using namespace LanTest;

// Session rules: deadlines and idle ticks on the fake clock, the pending limit, replacement, stop and start,
// and the bounds on what a peer can make a session hold.
TEST_F(LanServerTest, HandshakeDeadlineClosesOnlyUnpromotedSessions)
{
    // Session 1 never sends a byte. Its accept line is awaited before the phone connects, so that
    // the phone is surely session 2.
    RawClient silent(port());
    ASSERT_TRUE(log.waitFor(tag(1) + QStringLiteral(" TCP 已接入")));
    RawClient phone(port());
    ASSERT_TRUE(phone.upgrade());

    // Both were accepted at time 0: at 4999 ms nothing may happen, at 5000 ms the silent one goes.
    clock.advance(4999);
    EXPECT_FALSE(log.contains(tag(1) + QStringLiteral(" 已断开")));
    clock.advance(1);
    EXPECT_TRUE(silent.waitClosed());
    EXPECT_EQ(closeLine(1), tag(1) + QStringLiteral(" 已断开 · 阶段 tcp · 持续 5000 ms · 原因 握手超时"));

    // At 25 s the phone is far past the handshake deadline; an answered round trip shows that
    // promotion lifted it.
    clock.advance(20'000);
    EXPECT_TRUE(roundTrip(phone));
    EXPECT_FALSE(log.contains(tag(2) + QStringLiteral(" 已断开")));
}

// Idle time is checked at ticks and counts from the last data received. The limit is passed at 200
// s but noticed at the 210 s tick, hence 190 s idle in a session that lasted 210 s.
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
    // The four states are disconnected, connecting, connected and connecting again, as the server
    // goes on listening.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return recorder->states().size() == 4; }));
    EXPECT_EQ(recorder->states().back(), LocalConnectionState::connecting);
}

// The numbers used here show at most 4 waiting connections from one address and 16 in all.
TEST_F(LanServerTest, PendingSlotsAreSharedOutByAddress)
{
    const auto from = [](int last) { return QHostAddress(QStringLiteral("127.0.0.%1").arg(last)); };
    // Keeps the clients alive; destroying one would close its socket and free the slot.
    std::vector<std::unique_ptr<RawClient>> pending;
    // Equals the number of the latest accepted session, which is why a refused connection must not
    // raise it.
    int accepted = 0;
    const auto connectFrom = [&](int last) {
        pending.push_back(std::make_unique<RawClient>(port(), from(last)));
        return pending.back().get();
    };
    const auto expectAccepted = [&](RawClient* client) {
        ++accepted;
        EXPECT_TRUE(log.waitFor(tag(accepted) + QStringLiteral(" TCP 已接入 · 127.0.0.")));
        EXPECT_FALSE(client->isClosed());
    };
    // Refused at once, silently, without using a number.
    const auto expectRefused = [&](RawClient* client) {
        EXPECT_TRUE(client->waitClosed());
        EXPECT_FALSE(log.contains(tag(accepted + 1)));
    };

    for (int i = 0; i < 4; ++i)
        expectAccepted(connectFrom(2));
    expectRefused(connectFrom(2)); // a fifth from one address
    for (int address = 3; address <= 5; ++address)
        for (int i = 0; i < 4; ++i)
            expectAccepted(connectFrom(address));
    expectRefused(connectFrom(3)); // the table is full and 127.0.0.3 already waits

    // A new address replaces the oldest connection of the address holding the most.
    RawClient* phone = connectFrom(6);
    // This is session 17. Four addresses hold four each, and among these equals the oldest
    // connection, session 1, has to go.
    expectAccepted(phone);
    EXPECT_TRUE(pending[0]->waitClosed());
    EXPECT_TRUE(closeLine(1).endsWith(QStringLiteral("原因 待握手连接已满，让位给其他地址的新连接")));
    // The table is full again, and an address that already waits may not push others out, even
    // with a single connection.
    expectRefused(connectFrom(6));
    expectAccepted(connectFrom(7)); // 127.0.0.2 holds three now: the oldest of 127.0.0.3 goes
    EXPECT_TRUE(closeLine(5).endsWith(QStringLiteral("原因 待握手连接已满，让位给其他地址的新连接")));
    EXPECT_TRUE(phone->upgrade());
    // Promoted, the phone no longer waits: its address may queue again.
    expectAccepted(connectFrom(6));
}

// When the end of the stream comes with the data, the server logs the bytes as received but acts
// on none of them, neither on an upgrade request nor on a text frame.
TEST_F(LanServerTest, BytesArrivingWithTheEndOfTheStreamAreNotProcessed)
{
    RawClient request(port());
    request.writeAndClose(RawClient::upgradeRequest());
    EXPECT_TRUE(closeLine(1).endsWith(QStringLiteral("阶段 tcp · 持续 0 ms · 原因 手机已关闭 TCP 连接")));
    EXPECT_TRUE(log.contains(tag(1) + QStringLiteral(" 收到 TCP ")));
    // No 101 was sent before the close.
    EXPECT_TRUE(request.readUntilClosed().isEmpty());

    RawClient phone(port());
    ASSERT_TRUE(phone.upgrade());
    phone.writeAndClose(textFrame("never typed", "EOS-1"));
    EXPECT_TRUE(closeLine(2).endsWith(QStringLiteral("阶段 websocket · 持续 0 ms · 原因 手机已关闭 TCP 连接")));
    TestSupport::drainEvents();
    EXPECT_TRUE(recorder->texts().empty());
    // The frame was not even parsed, which is a stronger result than a missing callback.
    EXPECT_FALSE(log.contains(tag(2) + QStringLiteral(" 入站文本帧")));
}

// A text's completion belongs to the session it came from. It may be called after that session has
// been replaced, and then it must not reach the new phone.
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
    // The replacement goes straight from connected to connected, with no connecting in between.
    EXPECT_EQ(recorder->states(),
        (std::vector { LocalConnectionState::disconnected, LocalConnectionState::connecting,
            LocalConnectionState::connected, LocalConnectionState::connected }));

    recorder->texts()[0].completion(true);
    ASSERT_TRUE(roundTrip(second)); // the acknowledgement, had it been sent, would have come first

    // Both frames travel in one write; they become texts 1 and 2, after the first phone's text 0.
    second.write(textFrame("enter", "SECOND") + textFrame("no id"));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return recorder->texts().size() == 3; }));
    // The text without an id is completed first and yields no acknowledgement, so the next frame
    // has to be the one for SECOND, reported as failed.
    recorder->texts()[2].completion(true);
    recorder->texts()[1].completion(false);
    const QJsonObject ack = payloadOf(second.nextFrame());
    EXPECT_EQ(ack.value("type").toString(), QStringLiteral("delivery_ack"));
    EXPECT_EQ(ack.value("data").toObject(),
        (QJsonObject { { "messageId", "SECOND" }, { "status", "failed" }, { "error", "input_failed" } }));
    ASSERT_TRUE(roundTrip(second));

    // Calling the same completion again sends another acknowledgement with the new result.
    recorder->texts()[1].completion(true);
    EXPECT_EQ(payloadOf(second.nextFrame()).value("data").toObject(),
        (QJsonObject { { "messageId", "SECOND" }, { "status", "delivered" }, { "error", "" } }));
    EXPECT_EQ(recorder->states().size(), 4u);
}

TEST_F(LanServerTest, StopClosesEverythingAndNumberingContinuesAfterRestart)
{
    RawClient phone(port());
    ASSERT_TRUE(phone.upgrade());
    RawClient waiting(port());
    // The server must have accepted this connection before stop(), or there would be no session 2
    // to close.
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
    // start() listens on port 0 again and may get a different port, so the recorder is asked for
    // it.
    RawClient later(recorder->port());
    ASSERT_TRUE(later.upgrade());
    // Sessions 1 and 2 came before the stop; the count goes on with 3, which keeps log tags unique
    // across restarts.
    EXPECT_TRUE(log.contains(tag(3) + QStringLiteral(" TCP 已接入")));
    TestSupport::drainEvents();
    // Disconnected appears twice in the middle: once for the stop and once for the new start.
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
    // The fixture's own server already holds this port, so the second one cannot listen.
    clash.server().start(port());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !clash.listening().empty(); }));
    EXPECT_FALSE(clash.listening()[0].first);
    EXPECT_TRUE(clash.listening()[0].second.startsWith(QStringLiteral("✗ 监听失败: ")));
    // A failed start reports disconnected a second time and never connecting.
    EXPECT_EQ(clash.states(), (std::vector { LocalConnectionState::disconnected, LocalConnectionState::disconnected }));

    auto phone = std::make_unique<RawClient>(port());
    ASSERT_TRUE(phone->upgrade());
    // Destroying the client closes its socket without a WebSocket close frame, so the log blames
    // the TCP connection.
    phone.reset();
    EXPECT_TRUE(closeLine(1).endsWith(QStringLiteral("阶段 websocket · 持续 0 ms · 原因 手机已关闭 TCP 连接")));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return recorder->states().size() == 4; }));
    EXPECT_EQ(recorder->states().back(), LocalConnectionState::connecting);
}

TEST_F(LanServerTest, ATakenPortIsNamedAndTriedAgainEveryFiveSecondsUntilItIsFree)
{
    auto holder = std::make_unique<QTcpServer>();
    // No port is given, so the system picks a free one, and the holder keeps it taken.
    ASSERT_TRUE(holder->listen(QHostAddress::Any));
    const quint16 taken = holder->serverPort();
    RecordingServer clash(clock);
    clash.server().start(taken);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !clash.listening().empty(); }));
    EXPECT_EQ(clash.listening()[0],
        std::make_pair(false,
            QStringLiteral("✗ 监听失败: 端口 %1 已被其他程序占用，可用 --lan-port 指定其他端口（每 5 秒重试）")
                .arg(taken)));
    EXPECT_EQ(clash.server().serverPort(), 0);

    // Still taken: a retry that fails the same way reports nothing new.
    clock.advance(5000);
    TestSupport::drainEvents();
    // Neither the callback nor the log repeats the failure, so a port that stays taken does not
    // flood them.
    EXPECT_EQ(clash.listening().size(), 1u);
    EXPECT_EQ(log.count(QStringLiteral("[LocalWS] 监听失败")), 1);

    holder.reset();
    // The failed try at 5 s set the next one for 10 s. The port is free now, but nothing happens
    // at 9999 ms.
    clock.advance(4999);
    EXPECT_EQ(clash.server().serverPort(), 0);
    clock.advance(1);
    // There is no wait here: the retry has to be finished when advance() returns.
    ASSERT_EQ(clash.listening().size(), 2u);
    EXPECT_EQ(
        clash.listening()[1], std::make_pair(true, QStringLiteral("✓ 监听成功 - 端口 %1（绑定所有接口）").arg(taken)));
    // The failed retry added no state; connecting comes with the successful one.
    EXPECT_EQ(clash.states(),
        (std::vector { LocalConnectionState::disconnected, LocalConnectionState::disconnected,
            LocalConnectionState::connecting }));
    RawClient phone(taken);
    EXPECT_TRUE(phone.upgrade());
}

TEST_F(LanServerTest, OversizedInputClosesTheSession)
{
    RawClient endlessHead(port());
    // More than 20,000 bytes without the blank line that would end the head, against a limit of 16
    // KiB, or 16,384 bytes.
    endlessHead.write("GET / HTTP/1.1\r\nX: " + QByteArray(20'000, 'a'));
    EXPECT_TRUE(endlessHead.waitClosed());
    EXPECT_TRUE(closeLine(1).endsWith(QStringLiteral("阶段 tcp · 持续 0 ms · 原因 握手请求头超过 16 KiB")));

    RawClient flood(port());
    ASSERT_TRUE(flood.upgrade());
    // A frame that claims a terabyte is never complete; its buffer must not grow past the cap.
    flood.write(QByteArray::fromHex("81FF0000010000000000") + QByteArray(4, 'k'));
    // The length sent above is 2^40, and the four k bytes complete the header as its mask. Up to
    // 70 chunks of 1 MiB follow, enough to pass the 64 MiB cap; the loop stops early once the
    // server closes.
    const QByteArray chunk(1024 * 1024, 'z');
    for (int i = 0; i < 70 && !flood.isClosed(); ++i) {
        flood.write(chunk);
        TestSupport::waitUntil([&] { return flood.isClosed(); }, 1);
    }
    EXPECT_TRUE(flood.waitClosed(10'000));
    EXPECT_TRUE(closeLine(2).endsWith(QStringLiteral("原因 接收缓冲超过 64 MiB")));
}

TEST_F(LanServerTest, PhoneThatNeverReadsCannotGrowTheSendQueue)
{
    // Reading stops before the request is sent, and upgrade() is avoided because it would read the
    // answer.
    RawClient phone(port());
    phone.stopReading();
    phone.write(RawClient::upgradeRequest());
    // Each ping asks for a pong with the same 1 MiB, which the server has to queue while the phone
    // does not read. A hundred of them exceed the 64 MiB cap with room for what the system's
    // socket buffers absorb.
    const QByteArray ping = RawClient::clientFrame(WebSocketFrame::Ping, QByteArray(1024 * 1024, 'p'));
    for (int i = 0; i < 100 && !log.contains(tag(1) + QStringLiteral(" 已断开")); ++i) {
        phone.write(ping);
        // The condition is never true, so this just runs the event loop for 5 ms to let the ping
        // go out.
        TestSupport::waitUntil([] { return false; }, 5);
    }
    EXPECT_TRUE(closeLine(1).endsWith(QStringLiteral("原因 发送积压超过 64 MiB")));
}
