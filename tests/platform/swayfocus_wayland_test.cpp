// The focused window from sway's IPC, against a fake IPC socket that answers GET_TREE with recorded shapes of
// sway's tree and with broken replies.
#include "fakeswayserver.h"

#include "diagnostics/logbuffer.h"
#include "platform/fake/fakeclock.h"
#include "platform/wayland/swayfrontmostapplication.h"
#include "platform/wayland/swayipcconnection.h"
#include "platform/wayland/waylandfrontmost.h"
#include "support/testsupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>

namespace {

// A tree as sway 1.7 writes it, trimmed to what the reader looks at and some of what it must step over: the
// focused node is `focused`, placed as a tiled or a floating child of a workspace.
QByteArray treeWith(const QByteArray& focused, bool floating = false)
{
    const QByteArray other = R"({"id":7,"type":"con","focused":false,"pid":77,"app_id":"org.mozilla.firefox",
        "shell":"xdg_shell","name":"a caption","nodes":[],"floating_nodes":[]})";
    const QByteArray tiled = floating ? other : other + "," + focused;
    const QByteArray floats = floating ? focused : QByteArray();
    return R"({"id":1,"type":"root","name":"root","focused":false,"rect":{"x":0,"y":0,"width":1280,"height":720},
        "nodes":[{"id":2147483647,"type":"output","name":"__i3","nodes":[]},
        {"id":3,"type":"output","name":"HEADLESS-1","focused":false,"nodes":[
        {"id":4,"type":"workspace","name":"1","focused":false,"nodes":[)"
        + tiled + R"(],"floating_nodes":[)" + floats + R"(]}],"floating_nodes":[]}],"floating_nodes":[]})";
}

QByteArray nativeWindow(qint64 pid, const QByteArray& appId)
{
    return R"({"id":42,"type":"con","focused":true,"pid":)" + QByteArray::number(pid) + R"(,"app_id":")" + appId
        + R"(","shell":"xdg_shell","visible":true,"name":"secret caption","window":null,"nodes":[],
        "floating_nodes":[]})";
}

QByteArray xwaylandWindow(qint64 pid, const QByteArray& klass, const QByteArray& instance)
{
    return R"({"id":43,"type":"floating_con","focused":true,"pid":)" + QByteArray::number(pid)
        + R"(,"app_id":null,"shell":"xwayland","window":2097154,"name":"secret caption",
        "window_properties":{"class":")"
        + klass + R"(","instance":")" + instance + R"(","title":"secret caption","transient_for":null},
        "nodes":[],"floating_nodes":[]})";
}

// The focus on an empty workspace: no view has it.
QByteArray emptyWorkspaceFocused()
{
    return R"({"id":1,"type":"root","focused":false,"nodes":[{"id":3,"type":"output","focused":false,"nodes":[
        {"id":4,"type":"workspace","name":"2","focused":true,"nodes":[],"floating_nodes":[]}]}]})";
}

using Reply = std::optional<QByteArray>;

struct Case {
    const char* name;
    Reply tree; // the raw reply to GET_TREE; none for no answer at all
    // Expected: none for "nothing has the focus"; else the application.
    std::optional<FrontmostApp> app;
    const char* logged; // a fragment of the failure line, or empty
};

FrontmostApp known(qint64 pid, quint64 window, PasteShortcut paste, bool own = false)
{
    FrontmostApp app;
    app.pid = pid;
    app.window = window;
    app.paste = paste;
    app.isOwn = own;
    return app;
}

FrontmostApp unknown()
{
    FrontmostApp app;
    app.focusKnown = false;
    return app;
}

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

const quint32 tree = SwayIpcConnection::getTree;

// The windows' process ids lie above any the kernel hands out (4194304 at most), so the paste keys come from the
// names alone and never from a program that happens to run under that id.
std::vector<Case> cases()
{
    const qint64 own = QCoreApplication::applicationPid();
    return {
        { "NativeApplication", FakeSwayServer::frame(tree, treeWith(nativeWindow(4194401, "org.mozilla.firefox"))),
            known(4194401, 42, PasteShortcut::ControlV), "" },
        { "NativeTerminal", FakeSwayServer::frame(tree, treeWith(nativeWindow(4194401, "foot"))),
            known(4194401, 42, PasteShortcut::ControlShiftV), "" },
        { "XwaylandTerminalFloating",
            FakeSwayServer::frame(tree, treeWith(xwaylandWindow(4194402, "XTerm", "xterm"), true)),
            known(4194402, 43, PasteShortcut::ShiftInsert), "" },
        { "XwaylandApplication", FakeSwayServer::frame(tree, treeWith(xwaylandWindow(4194402, "Gedit", "gedit"))),
            known(4194402, 43, PasteShortcut::ControlV), "" },
        { "OwnWindow", FakeSwayServer::frame(tree, treeWith(nativeWindow(own, "tessory"))),
            known(own, 42, PasteShortcut::ControlV, true), "" },
        { "EmptyWorkspace", FakeSwayServer::frame(tree, emptyWorkspaceFocused()), std::nullopt, "" },
        { "NoFocusedNodeAtAll", FakeSwayServer::frame(tree, R"({"id":1,"type":"root","nodes":[]})"), std::nullopt, "" },
        { "NotJson", FakeSwayServer::frame(tree, "{\"id\":1,\"nodes\":["), unknown(), "reply is not a window tree" },
        { "PidOfTheWrongType",
            FakeSwayServer::frame(tree, treeWith(nativeWindow(1, "x").replace("\"pid\":1", "\"pid\":\"1\""))),
            unknown(), "reply is not a window tree" },
        { "NodesNotAList", FakeSwayServer::frame(tree, R"({"id":1,"nodes":{"focused":true}})"), unknown(),
            "reply is not a window tree" },
        { "WrongMagic", QByteArray("i3-xyz") + FakeSwayServer::frame(tree, "{}").mid(6), unknown(),
            "reply not framed as expected" },
        { "ReplyToAnotherType", FakeSwayServer::frame(SwayIpcConnection::getVersion, "{}"), unknown(),
            "reply not framed as expected" },
        // Only the header is sent: a reader that trusted the length would wait for 64 MiB or allocate it.
        { "OversizedLength",
            FakeSwayServer::frame(tree, {}).left(6) + QByteArray("\x00\x00\x00\x04", 4)
                + FakeSwayServer::frame(tree, {}).mid(10),
            unknown(), "reply of 67108864 bytes refused" },
        { "ClosedWithoutAnswer", QByteArray(), unknown(), "connection closed" },
        { "ShortReplyThenSilence", FakeSwayServer::frame(tree, treeWith(nativeWindow(1, "x"))).left(40), unknown(),
            "no reply within 250 ms" },
        { "NoAnswer", std::nullopt, unknown(), "no reply within 250 ms" },
    };
}

class SwayFocusTest : public ::testing::TestWithParam<Case> {
protected:
    QTemporaryDir directory;
    QString socketPath = directory.filePath(QStringLiteral("sway-ipc.sock"));
    FakeSwayServer server { socketPath };

    int logCount(const QString& fragment) const
    {
        TestSupport::drainEvents();
        return int(LogBuffer::shared().text().count(fragment));
    }
};

void expectSame(const std::optional<FrontmostApp>& actual, const std::optional<FrontmostApp>& expected)
{
    ASSERT_EQ(actual.has_value(), expected.has_value());
    if (!expected)
        return;
    EXPECT_EQ(actual->pid, expected->pid);
    EXPECT_EQ(actual->window, expected->window);
    EXPECT_EQ(actual->isOwn, expected->isOwn);
    EXPECT_EQ(actual->paste, expected->paste);
    EXPECT_EQ(actual->focusKnown, expected->focusKnown);
}

class SwayFocusTable : public SwayFocusTest { };

TEST_P(SwayFocusTable, ReadsTheFocusedWindowOrSaysWhyNot)
{
    const Case& c = GetParam();
    ASSERT_TRUE(server.isListening());
    server.setResponder([&](quint32 type) -> Reply {
        if (type != tree)
            return FakeSwayServer::frame(type, R"({"major":1,"minor":7})");
        return c.tree;
    });
    const QString logged = QString::fromLatin1(c.logged);
    const int before = logged.isEmpty() ? 0 : logCount(logged);
    const int failuresBefore = logCount(QStringLiteral("无法从 sway 读取当前窗口"));
    SwayFrontmostApplication focus(socketPath);
    expectSame(focus.current(), c.app);
    // Asked again (a delivery asks before every key): the same answer, and a failure is logged once.
    expectSame(focus.current(), c.app);
    EXPECT_EQ(logCount(QStringLiteral("无法从 sway 读取当前窗口")) - failuresBefore, logged.isEmpty() ? 0 : 1);
    if (!logged.isEmpty()) {
        EXPECT_EQ(logCount(logged) - before, 1) << "expected a line naming: " << c.logged;
    }
    EXPECT_EQ(logCount(QStringLiteral("secret caption")), 0);
}

INSTANTIATE_TEST_SUITE_P(Wayland, SwayFocusTable, ::testing::ValuesIn(cases()),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A terminal started with a name of its own (`foot --app-id=scratch`, `xterm -class Scratch -name scratch`) is known
// by the program its process runs: here copies of sleep named like the terminals.
TEST_F(SwayFocusTest, ATerminalWithANameOfItsOwnIsKnownByTheProgramItRuns)
{
    struct Case {
        const char* name;
        const char* program; // the name of the process's executable
        QByteArray window;
        PasteShortcut paste;
    };
    const QList<Case> cases = {
        { "foot with its own app id", "foot", nativeWindow(0, "scratch"), PasteShortcut::ControlShiftV },
        { "xterm with its own class and name", "xterm", xwaylandWindow(0, "Scratch", "scratch"),
            PasteShortcut::ShiftInsert },
        { "alacritty with its own class", "alacritty", nativeWindow(0, "dropdown"), PasteShortcut::ControlShiftV },
        { "an application", "sleep", nativeWindow(0, "scratch"), PasteShortcut::ControlV },
        { "an application named like a terminal", "sleep", nativeWindow(0, "foot"), PasteShortcut::ControlShiftV },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString program = directory.filePath(QString::fromLatin1(c.program));
        ASSERT_TRUE(QFile::exists(program) || QFile::copy(QStringLiteral("/bin/sleep"), program));
        QFile::setPermissions(program, QFile::ReadOwner | QFile::ExeOwner);
        QProcess process;
        process.start(program, { QStringLiteral("30") });
        ASSERT_TRUE(process.waitForStarted());
        const QByteArray window
            = QByteArray(c.window).replace("\"pid\":0", "\"pid\":" + QByteArray::number(process.processId()));
        server.setResponder([&](quint32) -> Reply { return FakeSwayServer::frame(tree, treeWith(window)); });
        SwayFrontmostApplication focus(socketPath);
        const std::optional<FrontmostApp> app = focus.current();
        ASSERT_TRUE(app);
        EXPECT_EQ(app->pid, process.processId());
        EXPECT_EQ(app->paste, c.paste);
        process.kill();
        process.waitForFinished();
    }
}

TEST_F(SwayFocusTest, AfterABrokenReplyTheNextQuestionReconnectsAndIsAnswered)
{
    bool broken = true;
    server.setResponder([&](quint32) -> Reply {
        if (std::exchange(broken, false))
            return FakeSwayServer::frame(tree, "not json");
        return FakeSwayServer::frame(tree, treeWith(nativeWindow(4194401, "kitty")));
    });
    const int recovered = logCount(QStringLiteral("已恢复从 sway 读取当前窗口"));
    SwayFrontmostApplication focus(socketPath);
    EXPECT_FALSE(focus.current()->focusKnown);
    expectSame(focus.current(), known(4194401, 42, PasteShortcut::ControlShiftV));
    EXPECT_EQ(logCount(QStringLiteral("已恢复从 sway 读取当前窗口")) - recovered, 1);
}

TEST_F(SwayFocusTest, TheTreeIsAskedForAgainOnlyAfterAnEventOrOnceTheAnswerIsOld)
{
    // Each tree names the next process, so a fresh answer can be told from a remembered one.
    std::atomic<qint64> nextPid { 100 };
    server.setResponder(
        [&](quint32) -> Reply { return FakeSwayServer::frame(tree, treeWith(nativeWindow(nextPid++, "kitty"))); });
    FakeClock clock;
    SwayFrontmostApplication focus(socketPath, clock);
    EXPECT_EQ(focus.current()->pid, 100);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(focus.current()->pid, 100);
    EXPECT_EQ(server.requestCount(tree), 1);

    server.pushEvent();
    EXPECT_EQ(focus.current()->pid, 101);
    EXPECT_EQ(focus.current()->pid, 101);
    clock.advance(SwayFrontmostApplication::answerLifetimeMs - 1);
    EXPECT_EQ(focus.current()->pid, 101);
    clock.advance(1);
    EXPECT_EQ(focus.current()->pid, 102);
    EXPECT_EQ(server.requestCount(tree), 3);
}

// sway writes its events on its next turn: a focus change it made just before our question has not reached us when
// we ask, and comes ahead of the answer. The remembered window is never given out past such a change.
TEST_F(SwayFocusTest, AFocusChangeSwayMadeBeforeTheQuestionIsNeverMissed)
{
    std::atomic<qint64> nextPid { 100 };
    server.setResponder(
        [&](quint32) -> Reply { return FakeSwayServer::frame(tree, treeWith(nativeWindow(nextPid++, "kitty"))); });
    FakeClock clock;
    SwayFrontmostApplication focus(socketPath, clock);
    EXPECT_EQ(focus.current()->pid, 100);
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(focus.current()->pid, 100 + round);
        server.moveFocusBeforeNextQuestion();
        EXPECT_EQ(focus.current()->pid, 101 + round);
    }
    EXPECT_EQ(server.requestCount(tree), 4);
}

TEST_F(SwayFocusTest, WhenSwayDropsTheEventConnectionTheTreeIsAskedForUntilTheWatchIsBack)
{
    std::atomic<qint64> nextPid { 100 };
    server.setResponder(
        [&](quint32) -> Reply { return FakeSwayServer::frame(tree, treeWith(nativeWindow(nextPid++, "kitty"))); });
    FakeClock clock;
    SwayFrontmostApplication focus(socketPath, clock);
    EXPECT_EQ(focus.current()->pid, 100);
    EXPECT_EQ(focus.current()->pid, 100);
    server.dropSubscribers();
    // Noticed by the event loop or by the next question, whichever comes first.
    TestSupport::drainEvents();
    EXPECT_EQ(focus.current()->pid, 101);
    EXPECT_EQ(focus.current()->pid, 102);
    clock.advance(1000);
    EXPECT_EQ(focus.current()->pid, 103);
    EXPECT_EQ(focus.current()->pid, 103);
    EXPECT_EQ(server.requestCount(SwayIpcConnection::subscribe), 2);
}

TEST_F(SwayFocusTest, WithoutEventsEveryQuestionAsksAndTheWatchIsTriedAgainNowAndThen)
{
    server.setAcceptSubscriptions(false);
    server.setResponder(
        [&](quint32) -> Reply { return FakeSwayServer::frame(tree, treeWith(nativeWindow(4194401, "kitty"))); });
    FakeClock clock;
    SwayFrontmostApplication focus(socketPath, clock);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(focus.current()->pid, 4194401);
    EXPECT_EQ(server.requestCount(tree), 3);
    EXPECT_EQ(server.requestCount(SwayIpcConnection::subscribe), 1);

    server.setAcceptSubscriptions(true);
    clock.advance(1000);
    focus.current();
    focus.current();
    EXPECT_EQ(server.requestCount(SwayIpcConnection::subscribe), 2);
    EXPECT_EQ(server.requestCount(tree), 4);
}

TEST_F(SwayFocusTest, TheWaylandFocusAsksSwayWhenItsSocketAnswers)
{
    server.setResponder([](quint32 type) -> Reply {
        if (type == SwayIpcConnection::getVersion)
            return FakeSwayServer::frame(type, R"({"major":1,"minor":7})");
        return FakeSwayServer::frame(type, treeWith(xwaylandWindow(555, "kitty", "kitty")));
    });
    qputenv("SWAYSOCK", socketPath.toLocal8Bit());
    const std::shared_ptr<FrontmostApplication> focus = createWaylandFrontmostApplication();
    qunsetenv("SWAYSOCK");
    expectSame(focus->current(), known(555, 43, PasteShortcut::ControlShiftV));
}

} // namespace
