/*
 * Drives CloudRelayClient through its connection life with a fake clock and fake tasks, so long
 * delays pass without waiting. A test starts the client, waits for the task it asks for, feeds
 * that task open, close, receive or failure events, and moves the clock to fire timers. Results
 * are read from the reported states, the log lines and the number of tasks made. States reach the
 * test through the event loop, so pending events are drained before the states are taken.
 */
#include "fakerelaytask.h"
#include "net/relay/cloudrelayclient.h"
#include "platform/fake/fakeclock.h"
#include "relaytestsupport.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using RelayTestSupport::LogTap;

namespace {

class CloudRelayClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        config = RelayTestSupport::makeConfig(dir, QStringLiteral("ws://relay.test:3000/"));
        client = std::make_unique<CloudRelayClient>(*config, clock, tasks.factory());
        client->setOnState([this](CloudRelayState state) { states << state; });
    }
    // The state callback appends to states, which is declared after client and would be destroyed
    // before it, so the client has to go first.
    void TearDown() override { client.reset(); }

    // Delivers the queued callbacks, then returns the states since the last call and empties the
    // list, so each check sees only new ones.
    QList<CloudRelayState> takeStates()
    {
        TestSupport::drainEvents();
        return std::exchange(states, {});
    }
    // Brings the client to its first open connection and discards the states reported on the way,
    // so a test's own check begins after Connected.
    FakeRelayTask* startAndOpen()
    {
        client->start(deviceId);
        FakeRelayTask* task = tasks.waitFor(1);
        task->open();
        takeStates();
        return task;
    }

    // The &, + and = have a meaning in a query, so the address is right only if they are
    // percent-encoded: & becomes %26, + becomes %2B and = becomes %3D.
    const QString deviceId = QStringLiteral("pc_mac_A&B+C=D");
    QTemporaryDir dir;
    std::unique_ptr<AppConfig> config;
    FakeClock clock;
    FakeRelayTasks tasks;
    std::unique_ptr<CloudRelayClient> client;
    QList<CloudRelayState> states;
};

using S = CloudRelayState;

TEST_F(CloudRelayClientTest, ConnectsToTheSessionAddressAndNeverLogsTheQuery)
{
    LogTap log;
    client->start(deviceId);
    FakeRelayTask* task = tasks.waitFor(1);
    ASSERT_TRUE(task);
    // The configured address ends in a slash and /ws/relay is appended as it stands, hence the
    // double slash.
    EXPECT_EQ(task->url().path(), QStringLiteral("//ws/relay"));
    // The desktop's key is the last member; the rest is the address as the relay has always known it.
    const QString key = config->relayDesktopKey();
    // 43 letters, digits, - or _ need no escaping, so the key can be compared below as plain text
    // at the end of the query.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]{43}$")).match(key).hasMatch()) << key.toStdString();
    EXPECT_EQ(task->url().query(QUrl::FullyEncoded),
        QStringLiteral("deviceId=pc_mac_A%26B%2BC%3DD&deviceType=pc&sessionId=pc_mac_A%26B%2BC%3DD&desktopKey=") + key);
    EXPECT_EQ(takeStates(), QList<S>({ S::Connecting }));

    task->open();
    EXPECT_EQ(takeStates(), QList<S>({ S::Connected }));
    EXPECT_EQ(log.lines(),
        QStringList({ QStringLiteral("[Relay] 开始连接 ws:relay.test:3000（查询参数未记录）"),
            QStringLiteral("[Relay] 已连接") }));
    EXPECT_FALSE(LogBuffer::shared().text().contains(QStringLiteral("pc_mac_A")));
    EXPECT_FALSE(LogBuffer::shared().text().contains(key));
}

TEST_F(CloudRelayClientTest, StartWhileRunningChangesNothingStopThenStartTakesTheNewId)
{
    client->start(deviceId);
    ASSERT_TRUE(tasks.waitFor(1));
    // Ignored while running, its id included; the new id takes effect only after a stop.
    client->start(QStringLiteral("other"));
    TestSupport::drainEvents();
    EXPECT_EQ(tasks.count(), 1);

    client->stop();
    EXPECT_TRUE(TestSupport::waitUntil([&] { return tasks.at(0)->isCancelled(); }));
    // A publication still queued when the next start moves the generation on is dropped, so wait for it.
    EXPECT_TRUE(TestSupport::waitUntil([&] { return states.contains(S::Disconnected); }));
    client->start(QStringLiteral("other"));
    FakeRelayTask* second = tasks.waitFor(2);
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->url().query().startsWith(QStringLiteral("deviceId=other&")));
    EXPECT_EQ(takeStates(), QList<S>({ S::Connecting, S::Disconnected, S::Connecting }));
}

TEST_F(CloudRelayClientTest, StartWithTheRelaySwitchedOffReportsDisabledAndOpensNothing)
{
    config->setCloudEnabled(false);
    client->start(deviceId);
    EXPECT_EQ(takeStates(), QList<S>({ S::Disabled }));
    TestSupport::drainEvents();
    EXPECT_EQ(tasks.count(), 0);
}

TEST_F(CloudRelayClientTest, ReconnectsTenTimesOnTheScheduleThenStaysDisconnected)
{
    LogTap log;
    client->start(deviceId);
    // The delay starts at 2 seconds and doubles up to 32, so attempts 5 to 10 wait equally long.
    // None of these tasks opens, which would set the count back to the start.
    const qint64 delays[] = { 2000, 4000, 8000, 16000, 32000, 32000, 32000, 32000, 32000, 32000 };
    QStringList expected;
    for (int attempt = 1; attempt <= 10; ++attempt) {
        FakeRelayTask* task = tasks.waitFor(attempt);
        ASSERT_TRUE(task) << attempt;
        task->complete(QStringLiteral("Connection refused"));
        const qint64 delay = delays[attempt - 1];
        expected << QStringLiteral("[Relay] 连接结束: Connection refused")
                 << QStringLiteral("[Relay] %1s 后重连 (%2)")
                        .arg(QString::number(delay / 1000) + QStringLiteral(".0"))
                        .arg(attempt);
        clock.advance(delay - 1);
        EXPECT_EQ(tasks.count(), attempt) << "reconnected early at attempt " << attempt;
        clock.advance(1);
        EXPECT_EQ(tasks.count(), attempt + 1);
    }
    // The eleventh failure, after ten reconnects, logs its end but no further retry, and ten more
    // minutes on the clock bring no new task.
    tasks.waitFor(11)->complete(QStringLiteral("Connection refused"));
    expected << QStringLiteral("[Relay] 连接结束: Connection refused");
    clock.advance(600'000);
    EXPECT_EQ(tasks.count(), 11);

    QStringList connecting;
    for (const QString& line : log.lines()) {
        if (!line.startsWith(QStringLiteral("[Relay] 开始连接")))
            connecting << line;
    }
    EXPECT_EQ(connecting, expected);
    const QList<S> reported = takeStates();
    ASSERT_FALSE(reported.isEmpty());
    EXPECT_EQ(reported.last(), S::Disconnected);

    // A new start begins the count again.
    client->stop();
    client->start(deviceId);
    // An end without an error text is followed by a reconnect too, counted from 1 again.
    tasks.waitFor(12)->complete(QString());
    EXPECT_EQ(log.lines().last(), QStringLiteral("[Relay] 2.0s 后重连 (1)"));
}

TEST_F(CloudRelayClientTest, CloseThenCompletionOfOneTaskGiveOneStateChangeAndOneReconnect)
{
    LogTap log;
    FakeRelayTask* task = startAndOpen();
    // Both events report the end of the same connection. One of them schedules the reconnect, and
    // the other must not add a second one or raise the count to 2.
    task->close(1006);
    task->complete(QStringLiteral("The remote host closed the connection"));
    EXPECT_TRUE(task->isCancelled());
    EXPECT_EQ(takeStates(), QList<S>({ S::Disconnected }));
    EXPECT_EQ(log.count(QStringLiteral("[Relay] 关闭 code=1006")), 1);
    EXPECT_EQ(log.count(QStringLiteral("[Relay] 2.0s 后重连 (1)")), 1);
    EXPECT_EQ(log.lines().filter(QStringLiteral("后重连")).size(), 1);

    clock.advance(2000);
    EXPECT_EQ(tasks.count(), 2);
    // Five more minutes bring no third task: the second one has not ended, and no timer is left
    // over from the first.
    clock.advance(300'000);
    EXPECT_EQ(tasks.count(), 2);
    // An open resets the count.
    tasks.at(1)->open();
    tasks.at(1)->failReceive(QStringLiteral("reset"));
    EXPECT_EQ(log.lines().last(), QStringLiteral("[Relay] 2.0s 后重连 (1)"));
    EXPECT_EQ(log.count(QStringLiteral("[Relay] 接收错误: reset")), 1);
}

TEST_F(CloudRelayClientTest, ATimerThatFiresAfterStopDoesNothing)
{
    client->start(deviceId);
    tasks.waitFor(1)->complete(QStringLiteral("refused"));
    client->stop();
    // This is exactly when the retry was due, but the stop came first.
    clock.advance(2000);
    TestSupport::drainEvents();
    EXPECT_EQ(tasks.count(), 1);

    // Nor after stop and start: the new start's own task is the only one.
    tasks.waitFor(1);
    client->start(deviceId);
    FakeRelayTask* second = tasks.waitFor(2);
    second->complete(QStringLiteral("refused"));
    client->stop();
    client->start(deviceId);
    ASSERT_TRUE(tasks.waitFor(3));
    clock.advance(60'000);
    TestSupport::drainEvents();
    // Task 3 belongs to the last start; a surviving retry of task 2 would have made a fourth. Task
    // 3 is neither opened nor ended, so no heartbeat or reconnect timer runs either.
    EXPECT_EQ(tasks.count(), 3);
    EXPECT_EQ(clock.activeTimerCount(), 0);
}

TEST_F(CloudRelayClientTest, HeartbeatsEveryThirtySecondsAndAFailedOneEndsTheConnection)
{
    LogTap log;
    FakeRelayTask* task = startAndOpen();
    clock.advance(29'999);
    EXPECT_TRUE(task->sent().isEmpty());
    clock.advance(1);
    ASSERT_EQ(task->sent().size(), 1);
    const QJsonObject beat = RelayTestSupport::json(task->sent().first());
    EXPECT_EQ(beat.value(QStringLiteral("type")), QStringLiteral("heartbeat"));
    EXPECT_EQ(beat.value(QStringLiteral("data")).toObject().value(QStringLiteral("deviceId")), deviceId);
    // The timestamp is the fake wall clock at the moment of sending; that clock stands still
    // between the beat and this check, so the two are equal.
    EXPECT_EQ(beat.value(QStringLiteral("timestamp")).toInteger(), clock.wallMs());
    clock.advance(60'000);
    EXPECT_EQ(task->sent().size(), 3);

    // A heartbeat that cannot be sent is treated as a lost connection: the task is cancelled and
    // the retry count starts at 1, since this connection had opened.
    task->failSends(QStringLiteral("Broken pipe"));
    clock.advance(30'000);
    EXPECT_EQ(log.count(QStringLiteral("[Relay] 心跳失败 Broken pipe")), 1);
    EXPECT_TRUE(task->isCancelled());
    EXPECT_EQ(takeStates(), QList<S>({ S::Disconnected }));
    EXPECT_EQ(log.lines().last(), QStringLiteral("[Relay] 2.0s 后重连 (1)"));

    // A stopped client's heartbeat never ticks again.
    clock.advance(2000);
    FakeRelayTask* second = tasks.waitFor(2);
    second->open();
    client->stop();
    clock.advance(120'000);
    EXPECT_TRUE(second->sent().isEmpty());
    EXPECT_EQ(log.count(QStringLiteral("[Relay] 心跳失败 Broken pipe")), 1);
}

TEST_F(CloudRelayClientTest, SwitchingTheRelayOffWithoutStopReportsDisabledAndEndsEverything)
{
    QStringList texts;
    client->setOnRelayText([&](const QString& text, const QString&) { texts << text; });
    LogTap log;
    FakeRelayTask* task = startAndOpen();
    task->receive(
        QStringLiteral(R"({"type":"device_matched","data":{"matchedDeviceType":"mobile","matchedDeviceId":"p"}})"));
    config->setCloudEnabled(false);
    const QString text
        = QStringLiteral(R"({"type":"message","fromDeviceId":"p","fromDeviceType":"mobile","data":"x"})");
    // With the switch off, the arriving message ends the loop and is not forwarded. Switching on
    // again does not revive the loop, so the second text is dropped too.
    task->receive(text);
    config->setCloudEnabled(true);
    task->receive(text); // the loop ended at the previous message
    // Off again, so that the heartbeat due at 30 seconds and the close both meet the disabled
    // state; neither may send or schedule a retry.
    config->setCloudEnabled(false);
    clock.advance(30'000);
    const int sentBefore = int(task->sent().size());
    task->close(1006);
    EXPECT_EQ(takeStates(), QList<S>({ S::Disabled }));
    // Longer than the greatest retry delay of 32 seconds, so a scheduled reconnect would show up
    // as a second task.
    clock.advance(120'000);
    EXPECT_EQ(tasks.count(), 1);
    EXPECT_TRUE(texts.isEmpty());
    EXPECT_EQ(sentBefore, 1); // only the device_info answering the match, no heartbeat
    EXPECT_TRUE(log.lines().filter(QStringLiteral("后重连")).isEmpty());
}

TEST_F(CloudRelayClientTest, EventsOfAReplacedTaskChangeNothing)
{
    FakeRelayTask* first = startAndOpen();
    first->complete(QStringLiteral("x"));
    clock.advance(2000);
    FakeRelayTask* second = tasks.waitFor(2);
    takeStates();
    // The first task has ended and been replaced, so its late events may neither report a state
    // nor cancel the second task.
    first->open();
    first->close(1000);
    first->failReceive(QStringLiteral("late"));
    EXPECT_TRUE(takeStates().isEmpty());
    EXPECT_FALSE(second->isCancelled());
    second->open();
    EXPECT_EQ(takeStates(), QList<S>({ S::Connected }));
}

TEST(CloudRelayClientAddress, AnAddressThatDoesNotParseIsRetriedOnTheSchedule)
{
    QTemporaryDir dir;
    // An address without a scheme leads to no task at all, yet counts as a failed attempt with the
    // usual delay.
    auto config = RelayTestSupport::makeConfig(dir, QStringLiteral("relay.example.com"));
    FakeClock clock;
    FakeRelayTasks tasks;
    QList<CloudRelayState> states;
    LogTap log;
    CloudRelayClient client(*config, clock, tasks.factory());
    client.setOnState([&](CloudRelayState state) { states << state; });
    client.start(QStringLiteral("pc_1"));
    // The line is logged on the relay thread just before its timer starts there.
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] { return log.count(QStringLiteral("[Relay] 2.0s 后重连 (1)")) == 1 && clock.activeTimerCount() == 1; }));
    clock.advance(2000);
    EXPECT_EQ(log.lines(),
        QStringList({ QStringLiteral("[Relay] 无效 URL，稍后重试"), QStringLiteral("[Relay] 2.0s 后重连 (1)"),
            QStringLiteral("[Relay] 无效 URL，稍后重试"), QStringLiteral("[Relay] 4.0s 后重连 (2)") }));
    // One Disconnected for each attempt and no Connecting, as no connection is begun.
    EXPECT_EQ(states, QList<CloudRelayState>({ S::Disconnected, S::Disconnected }));
    EXPECT_EQ(tasks.count(), 0);
}

TEST(CloudRelayClientSchedule, DoublesFromTwoSecondsUpToThirtyTwo)
{
    // Attempts count from 1: attempt 5 gives 2000 * 16 = 32000, and attempt 6 stays there instead
    // of reaching 64000.
    const qint64 expected[] = { 2000, 4000, 8000, 16000, 32000, 32000, 32000 };
    for (int attempt = 1; attempt <= 7; ++attempt)
        EXPECT_EQ(CloudRelayClient::reconnectDelayMs(attempt), expected[attempt - 1]);
}

} // namespace

namespace {

// A relay that holds this session under another desktop's key closes with 4004: the client says so once, keeps
// its schedule, and never names the key.
TEST_F(CloudRelayClientTest, ARefusedKeyIsReportedWithTheRelaysReasonAndTheScheduleGoesOn)
{
    LogTap log;
    QStringList refusals;
    client->setOnKeyRefused([&](const QString& reason) { refusals << reason; });
    FakeRelayTask* task = startAndOpen();
    // The reason contains a line break followed by text that looks like a log line of its own. The
    // break becomes a space, so both the callback and the log get a single line.
    task->close(CloudRelayClient::keyRefusedCloseCode, QStringLiteral("desktop key mismatch\n[Relay] 已连接"));
    TestSupport::drainEvents();
    EXPECT_EQ(refusals, QStringList({ QStringLiteral("desktop key mismatch [Relay] 已连接") }));
    EXPECT_EQ(takeStates(), QList<S>({ S::Disconnected }));
    EXPECT_EQ(log.count(QStringLiteral("[Relay] 关闭 code=4004")), 1);
    EXPECT_EQ(log.count(QStringLiteral("[Relay] 中继拒绝了本机密钥: desktop key mismatch [Relay] 已连接")), 1);
    EXPECT_EQ(log.count(QStringLiteral("[Relay] 2.0s 后重连 (1)")), 1);
    EXPECT_FALSE(LogBuffer::shared().text().contains(config->relayDesktopKey()));

    // Another close code is no refusal.
    clock.advance(2000);
    FakeRelayTask* second = tasks.waitFor(2);
    second->open();
    second->close(1006);
    TestSupport::drainEvents();
    EXPECT_EQ(refusals.size(), 1);
}

} // namespace
