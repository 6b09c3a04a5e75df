// The focused window on KDE: our script, loaded into a fake of KWin's script loader on a private bus and run there
// in a JS engine shaped like KWin 5's and KWin 6's scripting, reports activations back to us.
#include "fakekwinscripting.h"
#include "support/privatedbusdaemon.h"

#include "diagnostics/logbuffer.h"
#include "platform/wayland/kwinfrontmostapplication.h"
#include "support/testsupport.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using Api = FakeKWinScripting::Api;

// Qt keeps connections by name for the whole process, so TearDown() must drop this one, or the
// next test would be handed the connection to the previous daemon.
const QString ourConnection = QStringLiteral("tessory-under-test");

// The windows' process ids lie above any the kernel hands out, so the paste keys come from the classes alone and
// never from a program that happens to run under that id.
class KWinFocusTest : public ::testing::TestWithParam<Api> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(daemon.isRunning());
        // The thread runs and owns the fake before attachTo() is called, since that call blocks
        // until the fake's thread has carried it out.
        thread.start();
        kwin = new FakeKWinScripting(GetParam());
        kwin->moveToThread(&thread);
        ASSERT_TRUE(kwin->attachTo(daemon.address()));
        bus = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(daemon.address(), ourConnection));
        ASSERT_TRUE(bus->isConnected());
    }

    void TearDown() override
    {
        // Ending the focus reader unloads its script over the bus, so it goes first, while the
        // connection and the fake can still serve it.
        focus.reset();
        bus.reset();
        QDBusConnection::disconnectFromBus(ourConnection);
        // The fake is deleted on its own thread, where its engine and bus objects live. The
        // blocking call has it gone before the thread is told to quit.
        QMetaObject::invokeMethod(
            kwin, [k = kwin] { delete k; }, Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-kwin"));
    }

    // Reports come in through the event loop, so the current answer is asked for again and again
    // for up to five seconds. An empty optional stands for no focused window.
    bool answers(const std::function<bool(const std::optional<FrontmostApp>&)>& expected)
    {
        return TestSupport::waitUntil([&] { return expected(focus->current()); }, 5000);
    }

    // A failing script leaves just a line in the fake's log, so a test has to look for it.
    bool noScriptErrors() const { return kwin->calls().filter(QStringLiteral("script error")).isEmpty(); }

    PrivateDBusDaemon daemon;
    QThread thread;
    FakeKWinScripting* kwin = nullptr;
    std::unique_ptr<QDBusConnection> bus;
    std::unique_ptr<KWinFrontmostApplication> focus;
};

TEST_P(KWinFocusTest, FollowsTheActiveWindowFromTheFirstReportOn)
{
    // The window is active before the script is loaded, so the script must report it on its own
    // when it starts, without a change of window.
    kwin->activate(4194401, QStringLiteral("firefox"), QStringLiteral("Navigator"));
    focus = KWinFrontmostApplication::start(*bus);
    ASSERT_TRUE(focus);
    ASSERT_TRUE(answers([](const auto& app) { return app && app->pid == 4194401; }))
        << kwin->calls().join(u'\n').toStdString();
    EXPECT_TRUE(focus->current()->focusKnown);
    EXPECT_FALSE(focus->current()->isOwn);
    EXPECT_EQ(focus->current()->paste, PasteShortcut::ControlV);
    // Kept to compare with later windows. The fake gives each activation a new internalId, so the
    // numbers below must differ from this one.
    const quint64 firefoxWindow = focus->current()->window;
    EXPECT_NE(firefoxWindow, 0u);

    struct Step {
        qint64 pid;
        const char* resourceClass;
        const char* resourceName;
        PasteShortcut paste;
        bool own;
    };
    const qint64 own = QCoreApplication::applicationPid();
    // The paste keys differ by class: Ctrl+Shift+V for Konsole, Shift+Insert for XTerm. The last
    // step carries the test's own process id, which must mark the window as ours.
    for (const Step& step : { Step { 4194402, "org.kde.konsole", "konsole", PasteShortcut::ControlShiftV, false },
             Step { 998, "XTerm", "xterm", PasteShortcut::ShiftInsert, false },
             Step { own, "tessory", "tessory", PasteShortcut::ControlV, true } }) {
        kwin->activate(step.pid, QString::fromLatin1(step.resourceClass), QString::fromLatin1(step.resourceName));
        ASSERT_TRUE(answers([&](const auto& app) { return app && app->pid == step.pid; })) << step.resourceClass;
        EXPECT_EQ(focus->current()->paste, step.paste) << step.resourceClass;
        EXPECT_EQ(focus->current()->isOwn, step.own) << step.resourceClass;
        EXPECT_NE(focus->current()->window, firefoxWindow);
    }
    // No window at all is a known state and gives an empty optional, unlike an unknown focus,
    // which gives a value with focusKnown false.
    kwin->activateNothing();
    EXPECT_TRUE(answers([](const auto& app) { return !app.has_value(); }));
    EXPECT_TRUE(noScriptErrors()) << kwin->calls().join(u'\n').toStdString();
}

TEST_P(KWinFocusTest, EachChangeOfApplicationIsLoggedByProcessAndClassOnly)
{
    focus = KWinFrontmostApplication::start(*bus);
    ASSERT_TRUE(focus);
    // The class comes from another program, so it must not be able to break a log line or imitate
    // one. Space, slash, percent sign, line break and brackets each become a question mark, which
    // makes 15 characters up to the first x; 49 of the 80 x's follow, 64 characters in all.
    const QString hostile = QStringLiteral("a b/%1\n[Focus] ") + QString(80, u'x');
    struct Step {
        qint64 pid;
        QString resourceClass;
        QString logged;
    };
    const Step steps[] = {
        { 4194402, QStringLiteral("org.kde.konsole"),
            QStringLiteral("PID 4194402 · 类 org.kde.konsole · 粘贴键 Ctrl+Shift+V") },
        // Another window of the same application is no change.
        { 4194402, QStringLiteral("org.kde.konsole"), {} },
        { 998, QStringLiteral("XTerm"), QStringLiteral("PID 998 · 类 XTerm · 粘贴键 Shift+Insert") },
        { 997, hostile,
            QStringLiteral("PID 997 · 类 a?b??1??Focus??") + QString(49, u'x') + QStringLiteral(" · 粘贴键 Ctrl+V") },
    };
    for (const Step& step : steps) {
        kwin->activate(step.pid, step.resourceClass, step.resourceClass);
        // The second step repeats the first one's process id, so its wait can end before its
        // report is in. The waits after it still see the reports in order.
        ASSERT_TRUE(answers([&](const auto& app) { return app && app->pid == step.pid; }));
    }
    kwin->activateNothing();
    ASSERT_TRUE(answers([](const auto& app) { return !app.has_value(); }));
    TestSupport::drainEvents();

    QStringList logged;
    // The text before the tag is cut off, so that the lines can be compared exactly.
    for (const QString& line : LogBuffer::shared().text().split(u'\n'))
        if (line.contains(QStringLiteral("[Focus] KWin 报告")))
            logged.append(line.mid(line.indexOf(QStringLiteral("[Focus]"))));
    QStringList expected;
    for (const Step& step : steps)
        if (!step.logged.isEmpty())
            expected.append(QStringLiteral("[Focus] KWin 报告当前窗口 · ") + step.logged);
    expected.append(QStringLiteral("[Focus] KWin 报告没有窗口获得焦点"));
    // The log buffer is shared by the whole process and may hold lines of earlier tests, so the
    // comparison takes the last four: three applications and the final line for no window.
    EXPECT_EQ(
        logged.mid(logged.size() - expected.size()).join(u'\n').toStdString(), expected.join(u'\n').toStdString());
    EXPECT_FALSE(LogBuffer::shared().text().contains(QStringLiteral("secret caption")));
}

TEST_P(KWinFocusTest, OnlyKWinsOwnConnectionIsBelieved)
{
    kwin->activate(4194401, QStringLiteral("firefox"), QStringLiteral("Navigator"));
    focus = KWinFrontmostApplication::start(*bus);
    ASSERT_TRUE(focus);
    ASSERT_TRUE(answers([](const auto& app) { return app && app->pid == 4194401; }));

    // A second connection to the same bus has a unique name of its own, and by that the call can
    // be told from one sent by the owner of org.kde.KWin.
    QDBusConnection other = QDBusConnection::connectToBus(daemon.address(), QStringLiteral("another-client"));
    QDBusMessage spoof = QDBusMessage::createMethodCall(bus->baseService(), KWinFrontmostApplication::reportPath,
        KWinFrontmostApplication::reportInterface, QStringLiteral("activated"));
    spoof.setArguments({ QStringLiteral("4321"), QStringLiteral("evil"), QStringLiteral("evil"), QStringLiteral("x") });
    // Sent without blocking, because the receiver lives on this same thread and answers when the
    // event loop runs in the wait below.
    QDBusPendingCall pending = other.asyncCall(spoof);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return pending.isFinished(); }));
    // The call is answered without an error although its content is ignored. As the answer is in,
    // the report has been dealt with by the time the process id is checked.
    EXPECT_FALSE(pending.isError()) << pending.error().message().toStdString();
    EXPECT_EQ(focus->current()->pid, 4194401);
    QDBusConnection::disconnectFromBus(QStringLiteral("another-client"));
}

TEST_P(KWinFocusTest, TheScriptIsUnloadedWhenDone)
{
    focus = KWinFrontmostApplication::start(*bus);
    ASSERT_TRUE(focus);
    const QString plugin = KWinFrontmostApplication::pluginName();
    const QStringList loaded = kwin->calls();
    EXPECT_TRUE(loaded.contains(QStringLiteral("loadScript ") + plugin));
    // One run entry means that the script was evaluated once, whichever way it was started.
    EXPECT_EQ(loaded.filter(QStringLiteral("run ")).size(), 1);
    focus.reset();
    // Read straight after reset(), so the unload must have reached the fake before the destructor
    // returned.
    EXPECT_EQ(kwin->calls().last(), QStringLiteral("unloadScript ") + plugin);
    EXPECT_EQ(bus->objectRegisteredAt(KWinFrontmostApplication::reportPath), nullptr);
}

TEST_P(KWinFocusTest, AScriptLeftByATessoryThatDiedIsUnloadedAtStart)
{
    QTemporaryDir runtime;
    ASSERT_TRUE(QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // The variable holds for the whole process, so the old value is put back at the end. Until
    // then script files are looked for in a directory of the test's own, open to its owner alone
    // as a runtime directory has to be.
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());

    QProcess ended;
    ended.start(QStringLiteral("true"));
    ASSERT_TRUE(ended.waitForStarted());
    // Read while the process is known to have started, since QProcess gives 0 once it has
    // finished. Waiting for the end then also reaps the child, so the id belongs to no process.
    const qint64 dead = ended.processId();
    ASSERT_TRUE(ended.waitForFinished());
    struct Leftover {
        qint64 pid;
        bool unloaded;
    };
    // The parent process is alive, so the script under its id counts as that of another running
    // instance and must stay, file included.
    const Leftover leftovers[] = { { dead, true }, { qint64(::getppid()), false } };
    for (const Leftover& leftover : leftovers) {
        const QString plugin = QStringLiteral("tessory-focus-%1").arg(leftover.pid);
        const QString file = runtime.filePath(plugin + QStringLiteral("-Ab3xYz.js"));
        ASSERT_TRUE(TestSupport::writeFile(file, "(function () {})();\n"));
        // Loaded by a plain D-Bus call under the other process's plug-in name, as that process
        // would have left it.
        QDBusMessage load = QDBusMessage::createMethodCall(QStringLiteral("org.kde.KWin"), QStringLiteral("/Scripting"),
            QStringLiteral("org.kde.kwin.Scripting"), QStringLiteral("loadScript"));
        load.setArguments({ file, plugin });
        ASSERT_EQ(bus->call(load).type(), QDBusMessage::ReplyMessage);
    }

    focus = KWinFrontmostApplication::start(*bus);
    ASSERT_TRUE(focus);
    for (const Leftover& leftover : leftovers) {
        const QString plugin = QStringLiteral("tessory-focus-%1").arg(leftover.pid);
        // Script and file share one fate: both are gone for the dead process and both remain for
        // the living one.
        EXPECT_EQ(kwin->loadedScripts().contains(plugin), !leftover.unloaded) << leftover.pid;
        EXPECT_EQ(QFileInfo::exists(runtime.filePath(plugin + QStringLiteral("-Ab3xYz.js"))), !leftover.unloaded)
            << leftover.pid;
    }
    EXPECT_TRUE(kwin->loadedScripts().contains(KWinFrontmostApplication::pluginName()));
    focus.reset();
    EXPECT_FALSE(kwin->loadedScripts().contains(KWinFrontmostApplication::pluginName()));
    qputenv("XDG_RUNTIME_DIR", savedRuntime);
}

TEST_P(KWinFocusTest, RunsEvenWhenKWinGivesItTheNumberOfAScriptStillLoaded)
{
    QTemporaryDir scripts;
    const QString idle = scripts.filePath(QStringLiteral("idle.js"));
    ASSERT_TRUE(TestSupport::writeFile(idle, "// loaded, never run\n"));
    // These calls block this thread, which works because the fake answers on its own.
    const auto scripting = [&](const QString& method, const QVariantList& arguments) {
        QDBusMessage message = QDBusMessage::createMethodCall(QStringLiteral("org.kde.KWin"),
            QStringLiteral("/Scripting"), QStringLiteral("org.kde.kwin.Scripting"), method);
        message.setArguments(arguments);
        return bus->call(message);
    };
    ASSERT_EQ(
        scripting(QStringLiteral("loadScript"), { idle, QStringLiteral("first") }).type(), QDBusMessage::ReplyMessage);
    ASSERT_EQ(
        scripting(QStringLiteral("loadScript"), { idle, QStringLiteral("second") }).type(), QDBusMessage::ReplyMessage);
    // The first script had number 0 and the second has 1. With one script left, ours is given 1 as
    // well, and the object at that path belongs to the second. Running that object would evaluate
    // the idle file, so a report arrives only if our script is started in another way.
    ASSERT_EQ(
        scripting(QStringLiteral("unloadScript"), { QStringLiteral("first") }).type(), QDBusMessage::ReplyMessage);

    kwin->activate(4194401, QStringLiteral("firefox"), QStringLiteral("Navigator"));
    focus = KWinFrontmostApplication::start(*bus);
    ASSERT_TRUE(focus);
    EXPECT_TRUE(answers([](const auto& app) { return app && app->pid == 4194401; }))
        << kwin->calls().join(u'\n').toStdString();
    focus.reset();
    // Our script is unloaded by its name, so the one sharing its number stays.
    EXPECT_EQ(kwin->loadedScripts(), QStringList { QStringLiteral("second") });
}

TEST_P(KWinFocusTest, BeforeTheFirstReportAndWhileKWinIsAwayTheFocusIsUnknown)
{
    focus = KWinFrontmostApplication::start(*bus);
    ASSERT_TRUE(focus);
    // The fake's workspace starts without an active window and says so only on activation.
    EXPECT_FALSE(focus->current()->focusKnown);
    kwin->activate(4194401, QStringLiteral("firefox"), QStringLiteral("Navigator"));
    ASSERT_TRUE(answers([](const auto& app) { return app && app->pid == 4194401; }));
    // The last window may be out of date once KWin has gone, so the reader must return to an
    // unknown focus and not keep firefox.
    kwin->leaveBus();
    EXPECT_TRUE(answers([](const auto& app) { return app && !app->focusKnown; }));

    // A restarted KWin gets the script again.
    kwin->rejoinBus();
    // The log survives the restart, so the first run and the new one make two. An activation
    // before the second run would find no handler connected.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return kwin->calls().filter(QStringLiteral("run ")).size() == 2; }))
        << kwin->calls().join(u'\n').toStdString();
    // A new process id, so that the report from before the restart cannot pass for this one.
    kwin->activate(4321, QStringLiteral("kitty"), QStringLiteral("kitty"));
    EXPECT_TRUE(answers([](const auto& app) { return app && app->pid == 4321; }));
    EXPECT_EQ(focus->current()->paste, PasteShortcut::ControlShiftV);
}

TEST_P(KWinFocusTest, NoScriptNoFocusReader)
{
    // The fake now answers -1 to loadScript. start() must then return nothing and leave no object
    // on our connection.
    kwin->setRefuseLoad(true);
    EXPECT_FALSE(KWinFrontmostApplication::start(*bus));
    EXPECT_EQ(bus->objectRegisteredAt(KWinFrontmostApplication::reportPath), nullptr);
    // Loading is allowed again, so the second failure comes from the missing service alone.
    kwin->setRefuseLoad(false);
    kwin->leaveBus();
    // Asked through our own connection, so start() runs after the bus has given up the name.
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] { return !bus->interface()->isServiceRegistered(QStringLiteral("org.kde.KWin")).value(); }));
    EXPECT_FALSE(KWinFrontmostApplication::start(*bus));
}

// Each test runs once per KWin shape. The names end in KWin5 or KWin6 in place of a bare index, so
// a failure tells which shape it concerns.
INSTANTIATE_TEST_SUITE_P(Wayland, KWinFocusTest, ::testing::Values(Api::Plasma5, Api::Plasma6),
    [](const ::testing::TestParamInfo<Api>& info) {
        return std::string(info.param == Api::Plasma5 ? "KWin5" : "KWin6");
    });

} // namespace
