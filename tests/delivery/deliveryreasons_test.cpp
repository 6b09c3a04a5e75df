/*
 * Checks that the log gives the reason when a text is refused or breaks off, and that it never
 * shows the text. One test overfills the queue before any event is processed. The other types a
 * ten-letter word and changes the fakes from inside the keyboard callback after the third key. Log
 * lines are counted before and after, since the log is shared between tests.
 */
#include "deliveryfixture.h"
#include "diagnostics/logbuffer.h"

namespace {

using Service = std::unique_ptr<TextInputService>;

const std::optional<TextOptions> noOptions;

using DeliveryReasonsTest = DeliveryFixture;

// Ten texts of 500,000 characters sent without waiting, as phones send them, with ids: what does not fit is refused,
// and the log says for each one which limit refused it.
TEST_F(DeliveryReasonsTest, EveryRefusalByTheQueueIsLoggedWithItsLimit)
{
    Service service = makeService();
    Outcomes outcomes;
    // Two texts of 500,000 one-byte letters fit and take 1,000,000 bytes. That leaves 48,576 of
    // 1,048,576, so the third text and each later one meets the same remainder.
    const QString noRoom = QStringLiteral("：本条 500000 字节，队列只剩 48576 字节");
    const int before = logCount(noRoom);
    for (int i = 0; i < 10; ++i)
        service->deliver(
            QString(500000, QChar(u'a' + i)), std::nullopt, noOptions, QStringLiteral("big%1").arg(i), outcomes.add());
    // No event has run yet, so the eight refusals are answered inside deliver() while the two
    // accepted texts still wait.
    EXPECT_EQ(outcomes.results, QList<bool>(8, false));
    EXPECT_EQ(logCount(noRoom), before + 8);
    ASSERT_TRUE(runToIdle(*service));
    EXPECT_EQ(outcomes.results.count(true), 2);
    // The text itself is never in the log.
    EXPECT_EQ(logCount(QString(50, u'c')), 0);
}

// A text that stops part-way says why, in one line, and never what it held.
TEST_F(DeliveryReasonsTest, ATypedTextThatStopsPartWaySaysWhyInOneLine)
{
    struct Case {
        const char* name;
        // Runs inside the keyboard callback, between the third key and the fourth.
        std::function<void()> after3rd;
        QString reason;
    };
    const Case cases[] = {
        { "focus moved to another application",
            [&] {
                frontmost->app = FrontmostApp { 5151, 9, false, PasteShortcut::ControlV };
            },
            QStringLiteral("焦点已移到其他应用（PID 5151）") },
        { "focus moved to our own window",
            [&] {
                // The third field marks the window as our own, and the reason then leaves out the
                // PID.
                frontmost->app = FrontmostApp { 1, 3, true, PasteShortcut::ControlV };
            },
            QStringLiteral("焦点已移到Tessory自己的窗口") },
        { "the window went away", [&] { frontmost->app.reset(); }, QStringLiteral("当前窗口已关闭或失去焦点") },
        { "a key could not be posted", [&] { keyboard->postingFails = true; }, QStringLiteral("按键未能发送") },
        { "the permission was lost",
            [&] {
                probe->granted = false;
                // Changing the probe is not enough, as the service looks at the permission status.
                // Waiting here makes sure the loss is known before the fourth key.
                refreshPermission();
            },
            QStringLiteral("事件发送权限已失去") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        typeKeys = true;
        // The cases share the fakes, and each one leaves something broken, so permission, posting
        // and the front application are all set back first.
        probe->granted = true;
        refreshPermission();
        keyboard->events.clear();
        keyboard->postingFails = false;
        frontmost->app = FrontmostApp { 4242, 7, false, PasteShortcut::ControlV };
        Service service = makeService();
        keyboard->afterEvent = [&](const QString&) {
            // Equal to 3, not at least 3, so the change is made once.
            if (keyboard->events.size() == 3)
                c.after3rd();
        };
        const QString line = QStringLiteral("[TextInput] 模拟按键已停止（已输入 3/10 字）：") + c.reason;
        const int before = logCount(line);
        // Counts stops for whatever reason. If this and the exact line both rise by one, no second
        // line with another reason was written.
        const int stops = logCount(QStringLiteral("模拟按键已停止"));
        Outcomes outcomes;
        service->deliver(QStringLiteral("secretword"), std::nullopt, noOptions, {}, outcomes.add());
        ASSERT_TRUE(pump([&] { return outcomes.results.size() == 1; }));
        keyboard->afterEvent = nullptr;
        EXPECT_EQ(outcomes.results, QList<bool> { false });
        // Just the three letters typed before the change are recorded, which agrees with 3/10 in
        // the log line.
        EXPECT_EQ(keyboard->events.size(), 3);
        EXPECT_EQ(logCount(line), before + 1) << LogBuffer::shared().text().right(400).toStdString();
        EXPECT_EQ(logCount(QStringLiteral("模拟按键已停止")), stops + 1);
        EXPECT_EQ(logCount(QStringLiteral("secret")), 0);
    }
    probe->granted = true;
    refreshPermission();
}

} // namespace
