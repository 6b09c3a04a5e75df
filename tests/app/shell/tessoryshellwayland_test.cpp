/*
 * Observes the program from outside: through sway's window tree, a panel on a private D-Bus
 * daemon, standard error and screenshots. The fixture starts sway first, because its work
 * directory holds the bus socket and its environment says where the config file belongs. The bus
 * address and the config must both be ready before the program is launched. Each test then chooses
 * the tray case by starting the panel, or leaving it out, before the program.
 */
#include "statusnotifierpanel.h"
#include "support/swaysession.h"
#include "support/testsupport.h"
#include "tessoryharness.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <memory>

// The real tessory on Qt's Wayland platform under headless sway. The tray: there is no XEmbed on Wayland, so the
// item is a StatusNotifierItem when a watcher is on the session bus, and without one closing the window minimises
// it, even with an XEmbed tray running on Xwayland, which a Wayland client cannot dock into. The preview: the
// phone's dictation floats at the bottom centre while the window the user works in keeps the focus.
namespace {

// With the login-startup review still pending, a first-run dialog can stand beside the main
// window, so the window counts below go by title as well as by process.
const QString configJson = QStringLiteral(R"({"serverMode": "production", "autoStart": false, "cloudEnabled": false,
 "didAcknowledgeTrayReminder": true, "hasReviewedLoginStartup": false})");

// Windows of the process titled "Tessory" (the main window; the first-run dialog has a title of its own).
void collectMainWindows(const QJsonObject& node, qint64 pid, int* count)
{
    // Adds to the caller's count without resetting it, so the caller must start it at 0.
    if (node.value(QStringLiteral("pid")).toInteger() == pid
        && node.value(QStringLiteral("name")).toString() == QLatin1String("Tessory"))
        ++*count;
    // Sway lists floating windows apart from tiled ones, so both lists are walked. A missing list
    // reads as an empty array, which ends the recursion at a leaf.
    for (const char* children : { "nodes", "floating_nodes" }) {
        for (const QJsonValue& child : node.value(QLatin1String(children)).toArray())
            collectMainWindows(child.toObject(), pid, count);
    }
}

class TessoryShellOnWayland : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sway.start()) << sway.errorString().toStdString();
        // A bus every user may join: tessory runs as the compositor's user, the panel here as the test's.
        const QString socket = sway.workDirectory() + QStringLiteral("/bus");
        const QString config = sway.workDirectory() + QStringLiteral("/bus.conf");
        // EXTERNAL identifies a client by its user id, and the policy then admits any user.
        // Without the user rule, dbus-daemon would turn away ordinary users other than its own.
        ASSERT_TRUE(TestSupport::writeFile(config,
            QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                           "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig><type>session</type><listen>unix:path=%1</listen><auth>EXTERNAL</auth>"
                           "<policy context=\"default\"><allow user=\"*\"/>"
                           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                           "<allow own=\"*\"/></policy></busconfig>\n")
                .arg(socket)
                .toUtf8()));
        // With --nofork the daemon stays this QProcess's direct child, so the kill in TearDown
        // reaches it. The address it prints doubles as the sign that it is ready.
        bus.start(QStringLiteral("dbus-daemon"),
            { QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                QStringLiteral("--print-address") });
        ASSERT_TRUE(bus.waitForStarted(5000));
        ASSERT_TRUE(TestSupport::waitUntil([&] { return bus.canReadLine(); }));
        busAddress = QString::fromUtf8(bus.readLine()).trimmed();

        const QString configDirectory
            = sway.environment().value(QStringLiteral("XDG_CONFIG_HOME")) + QStringLiteral("/ParluneMac");
        ASSERT_EQ(sway.run(QStringLiteral("mkdir"), { QStringLiteral("-p"), configDirectory }).exitCode, 0);
        // Written through a shell that sway runs, so the file is made on the compositor's side.
        // The path arrives as $0 and the JSON on standard input, so neither needs quoting inside
        // the command.
        ASSERT_EQ(sway.run(QStringLiteral("sh"),
                          { QStringLiteral("-c"), QStringLiteral("cat > \"$0\""),
                              configDirectory + QStringLiteral("/config.json") },
                          10000, configJson.toUtf8())
                      .exitCode,
            0);
        program = sway.reachableProgram(TestSupport::buildPath(QStringLiteral("src/app/shell/tessory")));
        ASSERT_FALSE(program.isEmpty());
    }

    void TearDown() override
    {
        sway.stop();
        bus.kill();
        bus.waitForFinished(5000);
    }

    // Returns null when storing the simulator's trust or launching fails, so callers check the
    // pointer first. The default port is a fresh one on each call; a test that also starts a phone
    // passes its own, since both sides must agree on it.
    QProcess* startTessory(const QStringList& extra, quint16 port = TestSupport::freeTcpPort())
    {
        // The simulator's previews are shown as a trusted phone's are.
        if (!TessoryHarness::trustSimulator(sway.environment(), [this](QProcess& process) { sway.prepare(process); }))
            return nullptr;
        // Changes a copy of sway's environment. The bus address has to be the private one, or the
        // program would not meet the test's panel.
        QProcessEnvironment env = sway.environment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
        QProcess* process = sway.launch(program,
            QStringList {
                QStringLiteral("--input"), QStringLiteral("none"), QStringLiteral("--lan-port"), QString::number(port) }
                + extra,
            env);
        if (process)
            process->setReadChannel(QProcess::StandardError);
        return process;
    }

    int mainWindowsOf(QProcess* process) const
    {
        const SwaySession::Run tree = sway.swaymsg({ QStringLiteral("-t"), QStringLiteral("get_tree") });
        int count = 0;
        // An unreadable tree also gives 0, so an expected 0 says something only once another sign
        // shows that the program is up.
        collectMainWindows(QJsonDocument::fromJson(tree.output).object(), process->processId(), &count);
        return count;
    }

    bool waitForError(QProcess* process, const QString& text)
    {
        return TestSupport::waitUntil([&] {
            // Reading drains the pipe, so the text is gathered in a member: a later search still
            // finds earlier lines, and failure messages print this member instead of reading the
            // process again.
            errors += QString::fromUtf8(process->readAllStandardError());
            return errors.contains(text);
        });
    }

    SwaySession sway;
    QProcess bus;
    QString busAddress;
    QString program;
    QString errors;
};

TEST_F(TessoryShellOnWayland, IsAStatusNotifierItemWhoseMenuOpensTheWindowAndQuits)
{
    StatusNotifierPanel panel;
    // The panel comes up before the program, so a watcher is already on the bus when the program
    // looks for one.
    ASSERT_TRUE(panel.start(busAddress));
    QProcess* tessory = startTessory({ QStringLiteral("--autostart") });
    ASSERT_NE(tessory, nullptr);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !panel.watcher().items.isEmpty(); }))
        << tessory->readAllStandardError().toStdString();

    const StatusNotifierMenuItem menu = panel.layout();
    EXPECT_EQ(StatusNotifierPanel::labels(menu),
        (QStringList { QStringLiteral("显示主窗口"), QStringLiteral("设置…"), QStringLiteral("检查更新…"),
            QStringLiteral("-"), QStringLiteral("暂停输入"), QStringLiteral("-"), QStringLiteral("退出Tessory") }));
    // Fatal on purpose, because entries 0 and 6 are used by index below. Separators count as
    // entries: five commands and two separators make 7.
    ASSERT_EQ(menu.children.size(), 7);
    // Started at login with a tray: no window until the menu asks for one.
    EXPECT_EQ(mainWindowsOf(tessory), 0);
    panel.click(menu.children.at(0).id);
    EXPECT_TRUE(TestSupport::waitUntil([&] { return mainWindowsOf(tessory) == 1; }));
    panel.click(menu.children.at(6).id);
    ASSERT_TRUE(tessory->waitForFinished(15000));
    EXPECT_EQ(tessory->exitCode(), 0) << tessory->readAllStandardError().toStdString();
}

TEST_F(TessoryShellOnWayland, WithoutAWatcherClosingMinimisesTheWindowEvenBesideAnXEmbedTray)
{
    QProcessEnvironment x11 = sway.environment();
    x11.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    ASSERT_NE(sway.launch(QStringLiteral("trayer"), { QStringLiteral("--edge"), QStringLiteral("top") }, x11), nullptr);
    // trayer owns the tray selection before it maps its panel window.
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        return sway.swaymsg({ QStringLiteral("-t"), QStringLiteral("get_tree") })
            .output.contains("\"name\": \"panel\"");
    }));

    // No panel is started in this test, so the private bus has no watcher.
    QProcess* tessory = startTessory({});
    ASSERT_NE(tessory, nullptr);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return mainWindowsOf(tessory) == 1; }))
        << tessory->readAllStandardError().toStdString();
    ASSERT_TRUE(sway.focus(tessory->processId()));
    // Sway's kill command asks the matching windows to close and does not signal the process. That
    // is why the process can be expected to go on running.
    sway.swaymsg({ QStringLiteral("[pid=%1]").arg(tessory->processId()), QStringLiteral("kill") });
    ASSERT_TRUE(waitForError(tessory, QStringLiteral("没有系统托盘，关闭动作改为最小化主窗口")))
        << errors.toStdString();
    // Checks the text gathered up to the minimise line, so the hide action must not have been
    // reported before it.
    EXPECT_FALSE(errors.contains(QStringLiteral("关闭动作改为隐藏主窗口")));
    // Still running, and the window is still there to come back to (sway keeps a minimised window in place).
    EXPECT_EQ(tessory->state(), QProcess::Running);
    EXPECT_EQ(mainWindowsOf(tessory), 1);
}

TEST_F(TessoryShellOnWayland, ThePhonesPreviewFloatsAboveTheFocusedWindowUntilItEnds)
{
    // The tray item serves here as the sign that the program is up. With a tray and --autostart no
    // main window opens, so none can take the focus from the field.
    StatusNotifierPanel panel;
    ASSERT_TRUE(panel.start(busAddress));
    QProcessEnvironment env = sway.environment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    QProcess* field = sway.launch(
        sway.reachableProgram(TestSupport::buildPath(QStringLiteral("tests/preview/tessory_capsule_probe"))),
        { QStringLiteral("--field"), sway.workDirectory() + QStringLiteral("/field.txt") }, env);
    ASSERT_NE(field, nullptr);
    ASSERT_TRUE(sway.focus(field->processId()));

    const quint16 port = TestSupport::freeTcpPort();
    QProcess* tessory = startTessory({ QStringLiteral("--autostart") }, port);
    ASSERT_NE(tessory, nullptr);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !panel.watcher().items.isEmpty(); }));

    QProcess phone;
    // The phone uses the simulator's name, the one startTessory() arranged trust for, so the
    // preview needs no approval.
    phone.start(TestSupport::buildPath(QStringLiteral("tools/phone/tessory-phone")),
        { QStringLiteral("--port"), QString::number(port), QStringLiteral("--name"), TessoryHarness::simulatorName(),
            QStringLiteral("--hold"), QStringLiteral("3"), QStringLiteral("preview"),
            QStringLiteral("你好，Wayland") });
    ASSERT_TRUE(phone.waitForStarted(5000));
    // Dark pixels across the capsule's middle row, over the white field.
    const auto capsulePixels = [&](const QString& name) {
        const QString path = sway.workDirectory() + u'/' + name;
        // A missing image has width 0 and would count 0 dark pixels, just like a hidden capsule,
        // so a failed grab is reported here. As this runs inside a polling wait, one failed grab
        // fails the test even if a later one succeeds.
        EXPECT_EQ(sway.run(QStringLiteral("grim"), { path }).exitCode, 0);
        const QImage shot(path);
        int dark = 0;
        // The row is y = 800 - 32 - 32 = 736, so the output must be taller than that. The white
        // field has gray value 255 and doesn't count; a pixel must be below 60.
        for (int x = 0; x < shot.width(); ++x)
            dark += qGray(shot.pixel(x, 800 - 32 - 32)) < 60 ? 1 : 0;
        return dark;
    };
    EXPECT_TRUE(TestSupport::waitUntil([&] { return capsulePixels(QStringLiteral("shown.png")) > 86; }))
        << tessory->readAllStandardError().toStdString();
    // The preview is visible at this point, so this shows that it appeared without taking the
    // focus.
    EXPECT_EQ(sway.focusedPid(), field->processId());

    // The phone has to end first, as the preview is expected to go away with it.
    ASSERT_TRUE(phone.waitForFinished(15000));
    EXPECT_TRUE(TestSupport::waitUntil([&] { return capsulePixels(QStringLiteral("hidden.png")) == 0; }));
    EXPECT_EQ(sway.focusedPid(), field->processId());
}

} // namespace
