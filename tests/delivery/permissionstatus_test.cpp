/*
 * Runs PermissionStatus against a fake probe and a clock moved by hand. The tests start
 * refreshPermissionStatus() in small coroutines, or let the periodic recheck run, and wait for the
 * answer before they look at the state. They cover how callers share a check, when an answer is
 * final, the timing of the recheck and what is written to the log. The log buffer is shared by the
 * whole process, so what one test logs is still there for the next. The last test needs no probe:
 * it feeds facts straight into the function that words the message for the user.
 */
#include "delivery/permissionstatus.h"
#include "diagnostics/logbuffer.h"
#include "platform/fake/fakeclock.h"
#include "platform/fake/fakepermissionprobe.h"
#include "platform/stdout/fixedpermissionprobe.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

namespace {

struct PermissionStatusTest : ::testing::Test {
    void TearDown() override
    {
        // The recheck is stopped first, so that it cannot start another check while the one under
        // way is waited for.
        status.stopPermissionRefresh();
        TestSupport::waitUntil([&] { return !status.isCheckUnderWay(); });
        TestSupport::drainEvents();
    }

    FakeClock clock;
    std::shared_ptr<FakePermissionProbe> probe = std::make_shared<FakePermissionProbe>();
    // Declared after the probe and the clock because it is built from both; members are destroyed
    // in reverse order, so it also goes before them.
    PermissionStatus status { probe, clock };
};

TEST_F(PermissionStatusTest, StartsUncheckedAndSharesOneCheckBetweenCallers)
{
    EXPECT_FALSE(status.canPostEvents());
    EXPECT_TRUE(status.permissionDiagnostics().startsWith(QStringLiteral("PostEventAccess=checking (0=granted")));

    int finished = 0;
    bool results[3] = {};
    // The captures live in the lambda object, not in the coroutine's frame, so caller has to stay
    // in scope until the coroutines have finished. The index is a parameter and is copied into
    // each frame.
    auto caller = [&](int i) -> QCoro::Task<void> {
        results[i] = co_await status.refreshPermissionStatus();
        ++finished;
    };
    // Started back to back, without waiting in between, so the second and third callers arrive
    // while the first one's check is still open. One probe check must then answer all three.
    caller(0);
    caller(1);
    caller(2);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return finished == 3; }));
    EXPECT_EQ(probe->checks, 1);
    EXPECT_TRUE(results[0] && results[1] && results[2]);
    EXPECT_TRUE(status.canPostEvents());
    const QString diagnostics = status.permissionDiagnostics();
    // The number reads the opposite way to a bool: 0 stands for granted.
    EXPECT_TRUE(diagnostics.startsWith(QStringLiteral("PostEventAccess=0 (0=granted,1=denied,2=unknown) input=fake")));
    EXPECT_TRUE(diagnostics.contains(
        QStringLiteral(" needsRestart=false path=") + PermissionStatus::applicationPath() + QStringLiteral(" build=")));
}

// Only an answer that cannot change is final, and only once it has come: before, it is unknown, not refused.
TEST(PermissionStatusFinal, OnlyAFixedAnswerIsFinalAndOnlyOnceItHasCome)
{
    FakeClock clock;
    PermissionFacts facts;
    facts.granted = true;
    facts.input = QStringLiteral("stdout");
    const struct {
        const char* name;
        std::shared_ptr<PermissionProbe> probe;
        bool final;
    } cases[] = {
        { "fixed", std::make_shared<FixedPermissionProbe>(facts), true },
        { "asks the system", std::make_shared<FakePermissionProbe>(), false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PermissionStatus status(c.probe, clock);
        EXPECT_FALSE(status.isAnswerFinal());
        bool answered = false;
        auto caller = [&]() -> QCoro::Task<void> {
            co_await status.refreshPermissionStatus();
            answered = true;
        };
        caller();
        ASSERT_TRUE(TestSupport::waitUntil([&] { return answered; }));
        // Both probes grant, so the kind of probe decides this, not its answer.
        EXPECT_EQ(status.isAnswerFinal(), c.final);
    }
}

TEST_F(PermissionStatusTest, AWaylandSessionIsGrantedForX11WindowsOnlyAndSaysSoOnce)
{
    const QString line = QStringLiteral("[权限] Wayland 会话：只有 X11 窗口能接收文字，原生 Wayland 应用暂时无法接收");
    // Pending events are run before the baseline is counted, so whatever they log is not mistaken
    // for this test's line.
    TestSupport::drainEvents();
    const qsizetype before = LogBuffer::shared().text().count(line);
    probe->x11WindowsOnly = true;
    // Each check is awaited before the next starts, so the two cannot share one. Both find the
    // same limitation, yet the log may grow by one line, not two.
    for (int i = 0; i < 2; ++i) {
        bool done = false;
        auto check = [&]() -> QCoro::Task<void> {
            co_await status.refreshPermissionStatus();
            done = true;
        };
        check();
        ASSERT_TRUE(TestSupport::waitUntil([&] { return done; }));
    }
    EXPECT_TRUE(status.canPostEvents());
    EXPECT_TRUE(status.facts().x11WindowsOnly);
    EXPECT_TRUE(status.permissionDiagnostics().contains(QStringLiteral(" session=wayland(x11-windows-only) ")));
    TestSupport::drainEvents();
    EXPECT_EQ(LogBuffer::shared().text().count(line), before + 1);
}

TEST_F(PermissionStatusTest, PeriodicRecheckSignalsEveryTwoSecondsOrHalfASecondWhileMissing)
{
    int refreshes = 0;
    QObject::connect(&status, &PermissionStatus::refreshAccessibilityTrust, [&] { ++refreshes; });
    status.startPermissionRefresh();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return refreshes == 1; }));
    clock.advance(1999);
    // Gives a recheck that fired a millisecond early the chance to be counted.
    TestSupport::drainEvents();
    EXPECT_EQ(refreshes, 1);
    clock.advance(1);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return refreshes == 2; }));

    // The refusal is noticed at the next recheck, which is still due after the old 2000 ms. Once
    // that has seen it, the following one comes after 500 ms.
    probe->granted = false;
    clock.advance(2000);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return refreshes == 3; }));
    EXPECT_FALSE(status.canPostEvents());
    clock.advance(500);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return refreshes == 4; }));

    status.stopPermissionRefresh();
    // Long enough for ten rechecks at the 500 ms pace; after the stop none of them may come.
    clock.advance(5000);
    TestSupport::drainEvents();
    EXPECT_EQ(refreshes, 4);
    EXPECT_FALSE(status.isRefreshRunning());
}

TEST_F(PermissionStatusTest, RequestsOncePerProcessAndRestartsTheRecheckEachTime)
{
    probe->granted = false;
    status.requestPostEventPermission();
    status.requestPostEventPermission();
    EXPECT_TRUE(status.isRefreshRunning());
    TestSupport::drainEvents();
    // Counted over the whole log rather than from a baseline: two requests, one line.
    EXPECT_EQ(
        LogBuffer::shared().text().count(QStringLiteral("[权限] 已请求当前应用的事件发送权限 · 返回值=false · ")), 1);
    status.stopPermissionRefresh();
}

TEST(PermissionStatusTexts, SayWhatThisDesktopLacks)
{
    struct Case {
        QString input;
        QString display;
        bool reachable;
        bool xtest;
        QString text;
        bool wayland = false;
        QString reason = {};
    };
    // The rows go from the most basic lack upwards: no display, then no XTEST, then nothing
    // lacking but the chosen option. The last two rows differ in their reason alone: a user who
    // asked for --input wayland is told to drop it, while one who got the virtual keyboard without
    // asking is pointed to --input portal.
    const Case cases[] = {
        { "none", "", false, false,
            "此处无法输入文字：没有可用的图形显示（未设置 DISPLAY）。使用 --input stdout "
            "可把收到的文字写到标准输出。" },
        { "none", ":5", true, false,
            "此处无法输入文字：X11 显示（DISPLAY=:5）没有 XTEST 扩展。使用 --input stdout "
            "可把收到的文字写到标准输出。" },
        { "none", ":0", true, true,
            "Tessory以 --input none 运行，不会输入文字。去掉该选项可输入到当前窗口；使用 --input stdout "
            "可把收到的文字写到标准输出。" },
        { "x11", ":7", false, false, "无法连接 X11 显示（DISPLAY=:7），请在图形桌面中运行Tessory，才能接收手机文字。" },
        { "x11", ":0", true, false,
            "X11 显示（DISPLAY=:0）没有 XTEST 扩展，请在 X 服务器中启用 XTEST，才能接收手机文字。" },
        { "x11", "", false, false,
            "当前是 Wayland 会话，只有 X11 窗口能接收文字，但无法连接 XWayland 显示（未设置 DISPLAY），请开启 "
            "XWayland 或改用 X11 会话，才能接收手机文字。",
            true },
        { "wayland", "wayland-1", false, false,
            "无法连接 Wayland 合成器（WAYLAND_DISPLAY=wayland-1），请在图形桌面中运行Tessory，才能接收手机文字。",
            false, "--input wayland" },
        { "wayland", "wayland-1", true, false,
            "Wayland 合成器（WAYLAND_DISPLAY=wayland-1）没有提供可用的虚拟键盘，无法模拟键盘。请去掉 --input "
            "wayland，让Tessory改用远程桌面门户输入，才能接收手机文字。",
            false, "--input wayland" },
        { "wayland", "wayland-1", true, false,
            "Wayland 合成器（WAYLAND_DISPLAY=wayland-1）没有提供可用的虚拟键盘，无法模拟键盘。请使用 --input portal "
            "改用远程桌面门户输入，才能接收手机文字。",
            false, "wayland-session virtual-keyboard" },
    };
    for (const Case& c : cases) {
        PermissionFacts facts;
        facts.input = c.input;
        facts.display = c.display;
        facts.displayReachable = c.reachable;
        facts.hasXTest = c.xtest;
        facts.x11WindowsOnly = c.wayland;
        facts.reason = c.reason;
        EXPECT_EQ(PermissionStatus::missingPermissionText(facts, true), c.text) << c.text.toStdString();
        // This looks at the table's own text; as the line above requires the result to equal it,
        // the result is held to the same rule.
        EXPECT_FALSE(c.text.contains(QStringLiteral("辅助功能")));
    }
    // While no answer has come, the message speaks of a check in progress and does not report the
    // empty facts as something missing.
    EXPECT_EQ(PermissionStatus::missingPermissionText({}, false),
        QStringLiteral("正在检查能否模拟键盘，检查通过后才能接收手机文字。"));
}

} // namespace
