#include "deliveryfixture.h"
#include "support/testsupport.h"

namespace {

using Service = std::unique_ptr<TextInputService>;

const std::optional<TextOptions> noOptions;

// Texts that arrive the moment the port opens, before the first permission check has answered (a loaded machine,
// a slow display): they wait for the answer instead of being refused as if the permission were missing.
class EarlyTextsTest : public DeliveryFixture {
protected:
    EarlyTextsTest()
    {
        probe->hold();
        servicePermission = &early;
    }
    ~EarlyTextsTest() override
    {
        probe->release();
        TestSupport::waitUntil([&] { return !early.isCheckUnderWay(); });
    }

    // Three texts, two of them with ids as phones send them.
    void sendEarly(TextInputService& service, Outcomes& outcomes)
    {
        EXPECT_TRUE(
            service.deliver(QStringLiteral("one"), std::nullopt, noOptions, QStringLiteral("e1"), outcomes.add()));
        EXPECT_TRUE(service.deliver(QStringLiteral("two"), std::nullopt, noOptions, {}, outcomes.add()));
        EXPECT_TRUE(
            service.deliver(QStringLiteral("three"), std::nullopt, noOptions, QStringLiteral("e3"), outcomes.add()));
        // Nothing goes out before the answer.
        ASSERT_FALSE(pump([&] { return !keyboard->events.isEmpty() || !outcomes.results.isEmpty(); }, 300));
        EXPECT_FALSE(early.hasAnswered());
    }

    PermissionStatus early { probe, clock };
};

TEST_F(EarlyTextsTest, WaitForTheFirstAnswerAndAreDeliveredInOrderWhenItGrants)
{
    const int refusedBefore = logCount(QStringLiteral("无合成按键权限"));
    Service service = makeService();
    Outcomes outcomes;
    sendEarly(*service, outcomes);
    probe->release();
    ASSERT_TRUE(runToIdle(*service));
    EXPECT_EQ(outcomes.results, (QList<bool> { true, true, true }));
    EXPECT_EQ(keyboard->events.size(), 3);
    EXPECT_EQ(clipboard->text, QStringLiteral("three"));
    EXPECT_EQ(logCount(QStringLiteral("无合成按键权限")), refusedBefore);
    // Answered from the journal now, not pasted again.
    EXPECT_TRUE(service->deliver(QStringLiteral("one"), std::nullopt, noOptions, QStringLiteral("e1"), outcomes.add()));
    EXPECT_EQ(outcomes.results.last(), true);
    EXPECT_EQ(keyboard->events.size(), 3);
}

TEST_F(EarlyTextsTest, AreRefusedWithTheReasonWhenTheFirstAnswerRefuses)
{
    Service service = makeService();
    Outcomes outcomes;
    sendEarly(*service, outcomes);
    probe->granted = false;
    probe->release();
    ASSERT_TRUE(runToIdle(*service));
    EXPECT_EQ(outcomes.results, (QList<bool> { false, false, false }));
    EXPECT_TRUE(keyboard->events.isEmpty());
    // Logged once per process, whichever test got there first.
    EXPECT_GE(logCount(QStringLiteral("[TextInput] 无合成按键权限")), 1);
    EXPECT_FALSE(service->hasPendingInput());
    // What was refused stays refused: the same id is not delivered later.
    probe->granted = true;
    EXPECT_FALSE(
        service->deliver(QStringLiteral("one"), std::nullopt, noOptions, QStringLiteral("e1"), outcomes.add()));
}

TEST_F(EarlyTextsTest, WaitOnlySoLongForAnAnswerThatDoesNotCome)
{
    Service service = makeService();
    Outcomes outcomes;
    const QString line = QStringLiteral("[TextInput] 5000 毫秒内仍未确认能否模拟键盘，已拒绝等待中的 3 条输入");
    const int before = logCount(line);
    const qint64 start = clock.uptimeMs();
    sendEarly(*service, outcomes);
    ASSERT_TRUE(pump([&] { return outcomes.results.size() == 3; }));
    EXPECT_EQ(clock.uptimeMs() - start, TextInputService::firstPermissionAnswerMs);
    EXPECT_EQ(outcomes.results, (QList<bool> { false, false, false }));
    EXPECT_EQ(logCount(line), before + 1);
    EXPECT_TRUE(keyboard->events.isEmpty());

    // The answer comes after all: the next text goes out.
    probe->release();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return early.hasAnswered(); }));
    service->deliver(QStringLiteral("later"), std::nullopt, noOptions, {}, outcomes.add());
    ASSERT_TRUE(runToIdle(*service));
    EXPECT_EQ(outcomes.results.last(), true);
    EXPECT_EQ(keyboard->events, QStringList { QStringLiteral("paste") });
}

TEST_F(EarlyTextsTest, AreHeldWithinTheQueuesLimits)
{
    Service service = makeService();
    Outcomes outcomes;
    for (int i = 0; i < 64; ++i)
        ASSERT_TRUE(service->deliver(QStringLiteral("t"), std::nullopt, noOptions, {}, outcomes.add()));
    const int before = logCount(QStringLiteral("：队列已有 64 条"));
    EXPECT_FALSE(service->deliver(QStringLiteral("t"), std::nullopt, noOptions, QStringLiteral("65"), outcomes.add()));
    EXPECT_EQ(outcomes.results, QList<bool> { false });
    EXPECT_EQ(logCount(QStringLiteral("：队列已有 64 条")), before + 1);
    probe->release();
    ASSERT_TRUE(runToIdle(*service));
    EXPECT_EQ(outcomes.results.count(true), 64);
}

} // namespace
