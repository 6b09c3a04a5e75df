// Xwayland killed under a real headless sway, which starts a new one: the Xwayland clipboard owner and focus reader
// of this process (a Wayland session's) keep the process alive, fail while Xwayland is away, and work on the new one.
#include "platform/fake/fakeclock.h"
#include "platform/portal/xwaylandclipboard.h"
#include "platform/wayland/xwaylandfrontmostapplication.h"
#include "platform/x11/xlibconnection.h"
#include "support/swaysession.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

namespace {

class XwaylandRestartTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(session.start()) << session.errorString().toStdString();
        ASSERT_TRUE(allowUs());
        // The readers take the session from the environment, as the application does.
        qputenv("DISPLAY", session.x11Display().toLocal8Bit());
        qputenv("WAYLAND_DISPLAY", session.waylandDisplay().toLocal8Bit());
    }
    void TearDown() override
    {
        qunsetenv("DISPLAY");
        qunsetenv("WAYLAND_DISPLAY");
    }

    // Xwayland lets in its own user only; each new one must be told again about this process's.
    bool allowUs()
    {
        return session
                   .run(QStringLiteral("xhost"),
                       { QStringLiteral("+si:localuser:") + QString::fromLocal8Bit(::getpwuid(::getuid())->pw_name) })
                   .exitCode
            == 0;
    }

    // A Qt window with a text field on Xwayland, focused through sway.
    QProcess* focusedX11Probe()
    {
        QProcessEnvironment env = session.environment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        QProcess* probe = session.launch(
            session.reachableProgram(TestSupport::buildPath(QStringLiteral("tests/delivery/tessory_probe"))),
            { QStringLiteral("--output"), session.workDirectory() + QStringLiteral("/x11.txt") }, env);
        return probe && session.focus(probe->processId()) ? probe : nullptr;
    }

    QByteArray readClipboard() const
    {
        return session
            .run(QStringLiteral("xclip"),
                { QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"),
                    QStringLiteral("UTF8_STRING") })
            .output;
    }

    SwaySession session;
    FakeClock clock;
};

TEST_F(XwaylandRestartTest, ClipboardAndFocusSurviveXwaylandAndServeTheNextOne)
{
    XwaylandClipboard clipboard(session.x11Display(), nullptr, clock);
    XwaylandFrontmostApplication focus(clock);
    QProcess* probe = focusedX11Probe();
    ASSERT_NE(probe, nullptr) << session.logText().toStdString();
    std::optional<FrontmostApp> app = focus.current();
    ASSERT_TRUE(app && app->focusKnown);
    EXPECT_EQ(app->pid, probe->processId());
    ASSERT_TRUE(clipboard.setText(QStringLiteral("before")));
    EXPECT_EQ(readClipboard(), QByteArray("before"));

    const qint64 first = session.crashXwayland();
    ASSERT_GT(first, 0);

    // The owner's socket tells of the loss; the X11 window went with its server.
    EXPECT_TRUE(TestSupport::waitUntil([&] { return !clipboard.isConnected(); }));
    EXPECT_FALSE(clipboard.ownsClipboard());
    app = focus.current();
    ASSERT_TRUE(app);
    EXPECT_FALSE(app->focusKnown);
    EXPECT_EQ(app->pid, 0);

    // The next write fails while no Xwayland lets this process in, or reaches the new one and is served there.
    if (clipboard.setText(QStringLiteral("meanwhile"))) {
        EXPECT_EQ(readClipboard(), QByteArray("meanwhile"));
    }

    qint64 second = 0;
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        second = session.xwaylandProcessId();
        return second > 0 && second != first;
    })) << session.logText().right(3000).toStdString();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return allowUs(); }));
    EXPECT_TRUE(TestSupport::waitUntil([&] {
        clock.advance(XlibConnection::retryIntervalMs);
        return clipboard.setText(QStringLiteral("after"));
    }));
    EXPECT_TRUE(clipboard.ownsClipboard());
    EXPECT_EQ(readClipboard(), QByteArray("after"));

    QProcess* next = focusedX11Probe();
    ASSERT_NE(next, nullptr) << session.logText().toStdString();
    EXPECT_TRUE(TestSupport::waitUntil([&] {
        clock.advance(XlibConnection::retryIntervalMs);
        app = focus.current();
        return app && app->focusKnown && app->pid == next->processId();
    }));
    EXPECT_EQ(session.xwaylandProcessId(), second);
}

} // namespace
