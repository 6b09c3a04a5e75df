// The focus readers against a real headless sway: a Qt window on Wayland, the same on X11 through Xwayland,
// terminals of both kinds, and an empty workspace.
#include "platform/wayland/swayfrontmostapplication.h"
#include "platform/wayland/xwaylandfrontmostapplication.h"
#include "support/swaysession.h"
#include "support/testsupport.h"

#include <QElapsedTimer>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <iostream>
#include <pwd.h>
#include <unistd.h>

namespace {

// Compares what the focus readers report with the process that a test has just launched and
// focused. One sway session serves the whole suite through the static pointer, so it is started
// once and its state carries over from test to test. Before each test its X11 and Wayland displays
// go into the environment, and a test creates its readers only after that. Clients are launched
// into the session, recorded for TearDown, focused through sway, and then expected by pid, paste
// shortcut or window in the reader's answer.
class SwayFocusSessionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        session = new SwaySession;
        // On failure the object is kept, not deleted: SetUp still asks it whether it is running
        // and prints its error for each test.
        if (!session->start()) {
            std::cerr << "sway did not start: " << session->errorString().toStdString() << '\n';
            return;
        }
        // Xwayland lets in its own user only; the test reads it from this process, as the application would.
        const SwaySession::Run allowed = session->run(QStringLiteral("xhost"),
            { QStringLiteral("+si:localuser:") + QString::fromLocal8Bit(::getpwuid(::getuid())->pw_name) });
        // A failing xhost is only reported, so the suite still runs and the checks that need
        // Xwayland show the consequence.
        if (allowed.exitCode != 0)
            std::cerr << "xhost: " << allowed.error.toStdString() << '\n';
    }
    static void TearDownTestSuite()
    {
        delete session;
        session = nullptr;
    }
    void SetUp() override
    {
        // A fatal failure here skips the test body, but gtest still calls TearDown, which then
        // finds an empty client list.
        ASSERT_TRUE(session->isRunning()) << session->errorString().toStdString();
        // The Xwayland reader, like the application, takes the session from the environment.
        qputenv("DISPLAY", session->x11Display().toLocal8Bit());
        qputenv("WAYLAND_DISPLAY", session->waylandDisplay().toLocal8Bit());
    }
    void TearDown() override
    {
        // kill() does not wait, so a client may still be exiting when this returns. The QProcess
        // objects are not deleted here; only the pointers are dropped.
        for (QProcess* client : std::as_const(clients))
            client->kill();
        clients.clear();
        qunsetenv("DISPLAY");
        qunsetenv("WAYLAND_DISPLAY");
    }

    // A Qt window with a text field, on the given Qt platform, focused through sway.
    QProcess* focusedProbe(const QString& platform)
    {
        QProcessEnvironment env = session->environment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        // The file is named after the platform, such as wayland.txt or xcb.txt, so two probes on
        // the same platform are given the same output path.
        const QString output = session->workDirectory() + QStringLiteral("/%1.txt").arg(platform);
        return focused(session->launch(
            session->reachableProgram(TestSupport::buildPath(QStringLiteral("tests/delivery/tessory_probe"))),
            { QStringLiteral("--output"), output }, env));
    }

    QProcess* focused(QProcess* client)
    {
        if (!client)
            return nullptr;
        // Recorded before focusing, so that a client which starts but never gets the focus is
        // still killed in TearDown. A null result therefore means that either the launch or the
        // focusing failed.
        clients.append(client);
        return session->focus(client->processId()) ? client : nullptr;
    }

    static SwaySession* session;
    QList<QProcess*> clients;
};

SwaySession* SwayFocusSessionTest::session = nullptr;

TEST_F(SwayFocusSessionTest, NamesTheFocusedWindowNativeOrXwayland)
{
    SwayFrontmostApplication sway(session->swaySocket());
    XwaylandFrontmostApplication xwayland;
    struct Client {
        const char* what;
        QString platform;
        bool x11;
    };
    // Starting at 0 makes the first round check that the window id is not zero; the second round
    // checks that the X11 window's id differs from the Wayland one's.
    quint64 previousWindow = 0;
    // The Wayland probe stays open during the second round, so the reader has to pick the focused
    // window out of two.
    for (const Client& client : { Client { "Qt on Wayland", QStringLiteral("wayland"), false },
             Client { "Qt on X11 through Xwayland", QStringLiteral("xcb"), true } }) {
        QProcess* probe = focusedProbe(client.platform);
        ASSERT_NE(probe, nullptr) << client.what << session->logText().toStdString();
        const std::optional<FrontmostApp> app = sway.current();
        ASSERT_TRUE(app) << client.what;
        EXPECT_EQ(app->pid, probe->processId()) << client.what;
        EXPECT_TRUE(app->focusKnown) << client.what;
        EXPECT_FALSE(app->isOwn) << client.what;
        EXPECT_EQ(app->paste, PasteShortcut::ControlV) << client.what;
        EXPECT_NE(app->window, previousWindow) << client.what;
        previousWindow = app->window;

        // Without the compositor's word, Xwayland knows its own windows only: a Wayland window is unknown.
        const std::optional<FrontmostApp> seen = xwayland.current();
        // An answer is required in both rounds: for the Wayland window it is a value with
        // focusKnown false and pid 0, not an empty optional.
        ASSERT_TRUE(seen) << client.what;
        EXPECT_EQ(seen->focusKnown, client.x11) << client.what;
        EXPECT_EQ(seen->pid, client.x11 ? probe->processId() : 0) << client.what;
    }
}

// Terminals of both kinds, also when started with a name of their own (common for scratchpads): the shortcut
// comes from the program the window's process runs, not from the name alone.
TEST_F(SwayFocusSessionTest, TerminalsOfBothKindsGetTheirPasteShortcut)
{
    struct Terminal {
        QString program;
        QStringList arguments;
        PasteShortcut paste;
    };
    SwayFrontmostApplication sway(session->swaySocket());
    const QStringList renamedXterm { QStringLiteral("-class"), QStringLiteral("Scratch"), QStringLiteral("-name"),
        QStringLiteral("scratch") };
    for (const Terminal& terminal : { Terminal { QStringLiteral("foot"), {}, PasteShortcut::ControlShiftV },
             Terminal { QStringLiteral("xterm"), {}, PasteShortcut::ShiftInsert },
             Terminal { QStringLiteral("foot"), { QStringLiteral("--app-id=scratch") }, PasteShortcut::ControlShiftV },
             Terminal { QStringLiteral("xterm"), renamedXterm, PasteShortcut::ShiftInsert },
             Terminal { QStringLiteral("alacritty"), { QStringLiteral("--class"), QStringLiteral("dropdown") },
                 PasteShortcut::ControlShiftV },
             Terminal { QStringLiteral("kitty"), { QStringLiteral("--class"), QStringLiteral("dropdown") },
                 PasteShortcut::ControlShiftV } }) {
        const std::string what = (terminal.program + u' ' + terminal.arguments.join(u' ')).toStdString();
        SCOPED_TRACE(what);
        // GTEST_SKIP returns from the whole test, so one missing terminal also drops those after
        // it in the list. With foot and xterm first, a missing alacritty or kitty costs none of
        // their cases.
        if (QStandardPaths::findExecutable(terminal.program).isEmpty())
            GTEST_SKIP() << terminal.program.toStdString() << " is not installed (scripts/install-deps.sh test)";
        QProcess* client = focused(session->launch(terminal.program, terminal.arguments));
        ASSERT_NE(client, nullptr) << session->logText().toStdString();
        const std::optional<FrontmostApp> app = sway.current();
        ASSERT_TRUE(app);
        EXPECT_EQ(app->pid, client->processId());
        EXPECT_EQ(app->paste, terminal.paste);
        // Waiting for the exit keeps this terminal's window out of the next round. The pointer
        // stays in the client list, where a second kill() of a finished process does nothing.
        client->kill();
        client->waitForFinished();
    }
}

TEST_F(SwayFocusSessionTest, WhereFocusIsUnknownAQtWaylandProcessStillKnowsItsOwnWindow)
{
    QProcessEnvironment env = session->environment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    QProcess* own = focused(session->launch(
        session->reachableProgram(TestSupport::buildPath(QStringLiteral("tests/platform/tessory_ownfocus_probe"))), {},
        env));
    ASSERT_NE(own, nullptr) << session->logText().toStdString();
    QByteArray answer;
    // Asks again on each poll, because the process learns of a focus change over its own Wayland
    // connection, possibly later than sway reports it. Each question waits up to 5000 ms for one
    // line, and the last reply stays in answer for the failure message.
    const auto says = [&](const QByteArray& expected) {
        return TestSupport::waitUntil([&] {
            own->write("ask\n");
            if (!TestSupport::waitUntil([&] { return own->canReadLine(); }, 5000))
                return false;
            answer = own->readLine().trimmed();
            return answer == expected;
        });
    };
    EXPECT_TRUE(says("own=1 known=1")) << answer.toStdString();
    ASSERT_NE(focusedProbe(QStringLiteral("wayland")), nullptr);
    // Once another window has the focus, the process can tell that it is not its own, but not
    // whose it is, hence known=0 as well.
    EXPECT_TRUE(says("own=0 known=0")) << answer.toStdString();
}

TEST_F(SwayFocusSessionTest, AnEmptyWorkspaceHasNoFocusedApplication)
{
    ASSERT_NE(focusedProbe(QStringLiteral("wayland")), nullptr);
    SwayFrontmostApplication sway(session->swaySocket());
    // Shows that the reader sees the probe first, so the empty answer below can only come from the
    // workspace switch.
    ASSERT_TRUE(sway.current());
    ASSERT_EQ(session->swaymsg({ QStringLiteral("workspace"), QStringLiteral("9") }).exitCode, 0);
    EXPECT_FALSE(sway.current().has_value());
    // Going back gives the probe the focus again, and the same reader object must recover from its
    // empty answer. The timing below thus measures reads with a focused window.
    ASSERT_EQ(session->swaymsg({ QStringLiteral("workspace"), QStringLiteral("1") }).exitCode, 0);
    EXPECT_TRUE(sway.current().has_value());

    // A figure for the record, not a limit: the reader runs before every typed character.
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < 200; ++i)
        sway.current();
    // Nanoseconds over 200 calls, then to microseconds: 10,000,000 ns in total would print 50 us
    // per call.
    std::cout << "sway focus read: " << double(timer.nsecsElapsed()) / 200.0 / 1000.0 << " us per call\n";
}

} // namespace
