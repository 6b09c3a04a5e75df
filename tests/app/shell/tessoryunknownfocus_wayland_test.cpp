#include "delivery/mixedtext.h"
#include "support/privatedbusdaemon.h"
#include "support/swaysession.h"
#include "support/testsupport.h"
#include "tessoryharness.h"

#include <QDBusConnection>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

// The real tessory on headless sway, typing two texts that arrive together into a Qt Wayland field. Where the
// desktop names the focused window (sway's IPC) both are typed; where it does not (the same desktop, its IPC kept
// from tessory, as on GNOME) the second, which waited behind the first for longer than the rule allows, is left on
// the clipboard with a notification instead.
namespace {

// Records what reaches the desktop's notification service.
class NotificationRecorder : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QStringList bodies;

public Q_SLOTS:
    QStringList GetCapabilities() { return {}; }
    uint Notify(const QString&, uint, const QString&, const QString&, const QString& body, const QStringList&,
        const QVariantMap&, int)
    {
        bodies.append(body);
        return uint(bodies.size());
    }
};

struct Case {
    const char* name;
    bool swayIpcOffered;
    const char* focusReader; // the log line naming how tessory reads the focus
    int typedCopies;
    bool leftOnClipboard;
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

const QString notice = QStringLiteral("无法确认当前窗口，文字已复制，请按 Ctrl+V 粘贴");

// Headless sway whose Xwayland lets in the test's user (tessory runs as it, Xwayland admits its own only), with a
// Qt Wayland field focused that writes what it receives to *field.
::testing::AssertionResult startWithFocusedField(SwaySession& sway, QString* field)
{
    if (!sway.start())
        return ::testing::AssertionFailure() << sway.errorString().toStdString();
    const QString user = QString::fromLocal8Bit(::getpwuid(::getuid())->pw_name);
    if (sway.run(QStringLiteral("xhost"), { QStringLiteral("+si:localuser:") + user }).exitCode != 0)
        return ::testing::AssertionFailure() << "xhost did not admit " << user.toStdString();
    *field = sway.workDirectory() + QStringLiteral("/field.txt");
    QProcessEnvironment probeEnv = sway.environment();
    probeEnv.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    QProcess* probe
        = sway.launch(sway.reachableProgram(TestSupport::buildPath(QStringLiteral("tests/delivery/tessory_probe"))),
            { QStringLiteral("--output"), *field }, probeEnv);
    if (!probe || !sway.focus(probe->processId()))
        return ::testing::AssertionFailure() << "the field did not get the focus\n" << sway.logText().toStdString();
    return ::testing::AssertionSuccess();
}

// tessory's environment in this Wayland session.
QProcessEnvironment tessoryEnvironment(const SwaySession& sway)
{
    QProcessEnvironment env = TessoryHarness::environment();
    env.insert(QStringLiteral("WAYLAND_DISPLAY"), sway.runtimeDirectory() + u'/' + sway.waylandDisplay());
    env.insert(QStringLiteral("DISPLAY"), sway.x11Display());
    env.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
    return env;
}

// Headless tessory typing through the virtual keyboard, listening on `port`.
::testing::AssertionResult startTypingTessory(TessoryHarness& tessory, const QProcessEnvironment& env, quint16 port)
{
    tessory.setEnvironment(env);
    if (!tessory.start({ QStringLiteral("--headless"), QStringLiteral("--input"), QStringLiteral("wayland"),
            QStringLiteral("--type-keys"), QStringLiteral("--lan-port"), QString::number(port) })
        || !tessory.waitForError(QStringLiteral("[LocalWS] 监听就绪 :")))
        return ::testing::AssertionFailure() << tessory.errorText().toStdString();
    return ::testing::AssertionSuccess();
}

class TessoryUnknownFocusOnWayland : public ::testing::TestWithParam<Case> { };

TEST_P(TessoryUnknownFocusOnWayland, TheSecondOfTwoTextsArrivingTogether)
{
    const Case c = GetParam();
    SwaySession sway;
    QString field;
    ASSERT_TRUE(startWithFocusedField(sway, &field));

    PrivateDBusDaemon bus;
    ASSERT_TRUE(bus.isRunning());
    QDBusConnection connection = QDBusConnection::connectToBus(bus.address(), QStringLiteral("notifications"));
    NotificationRecorder notifications;
    ASSERT_TRUE(connection.registerObject(
        QStringLiteral("/org/freedesktop/Notifications"), &notifications, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(connection.registerService(QStringLiteral("org.freedesktop.Notifications")));

    QTemporaryDir directory;
    QProcessEnvironment env = tessoryEnvironment(sway);
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
    if (c.swayIpcOffered)
        env.insert(QStringLiteral("SWAYSOCK"), sway.swaySocket());
    const quint16 port = TestSupport::freeTcpPort();
    TessoryHarness tessory(directory.filePath(QStringLiteral("tessory")));
    ASSERT_TRUE(startTypingTessory(tessory, env, port));

    // Typed at about 12 ms a character, the first keeps the second waiting for well over two seconds.
    const QString text = mixedText(300);
    const PhoneRun sent = runPhone({ QStringLiteral("--port"), QString::number(port), QStringLiteral("--no-id"),
        QStringLiteral("--count"), QStringLiteral("2"), QStringLiteral("send"), text });
    ASSERT_EQ(sent.exitCode, 0) << sent.output.toStdString();

    QString expected;
    for (int i = 0; i < c.typedCopies; ++i)
        expected += text;
    EXPECT_TRUE(TestSupport::waitUntil(
        [&] {
            return QString::fromUtf8(TestSupport::readFile(field)) == expected
                && tessory.errorText().count(QStringLiteral("[TextInput] 开始注入")) == c.typedCopies
                && (!c.leftOnClipboard || notifications.bodies.contains(notice));
        },
        60000))
        << tessory.errorText().toStdString();
    // Nothing more arrives afterwards.
    TestSupport::waitUntil([] { return false; }, 1000);
    EXPECT_EQ(QString::fromUtf8(TestSupport::readFile(field)), expected);
    EXPECT_TRUE(tessory.errorText().contains(QString::fromUtf8(c.focusReader))) << tessory.errorText().toStdString();
    EXPECT_EQ(notifications.bodies.count(notice), c.leftOnClipboard ? 1 : 0);
    EXPECT_EQ(tessory.errorText().count(QStringLiteral("只复制到剪贴板")), c.leftOnClipboard ? 1 : 0);
    if (c.leftOnClipboard) {
        const SwaySession::Run clipboard = sway.run(
            sway.reachableProgram(TestSupport::buildPath(QStringLiteral("tests/support/tessory_wayland_tool"))),
            { QStringLiteral("read-selection") });
        EXPECT_EQ(clipboard.exitCode, 0) << clipboard.error.toStdString();
        EXPECT_EQ(QString::fromUtf8(clipboard.output), text);
    }
    EXPECT_EQ(tessory.terminate(), 0);
    connection.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
    QDBusConnection::disconnectFromBus(QStringLiteral("notifications"));
}

INSTANTIATE_TEST_SUITE_P(Focus, TessoryUnknownFocusOnWayland,
    ::testing::Values(Case { "NamedBySway", true, "[Focus] 通过 sway IPC 读取当前窗口", 2, false },
        Case { "UnknownAsOnGnome", false, "[Focus] 桌面不提供当前窗口，只能认出 Xwayland 窗口", 1, true }),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The same desktop without its IPC for tessory, so that the focus is read through Xwayland: Xwayland crashes and
// sway starts another. tessory goes on, and later texts still arrive by the virtual keyboard.
TEST(TessoryOnWayland, OutlivesXwayland)
{
    SwaySession sway;
    QString field;
    ASSERT_TRUE(startWithFocusedField(sway, &field));
    QTemporaryDir directory;
    const quint16 port = TestSupport::freeTcpPort();
    TessoryHarness tessory(directory.filePath(QStringLiteral("tessory")));
    ASSERT_TRUE(startTypingTessory(tessory, tessoryEnvironment(sway), port));
    ASSERT_TRUE(tessory.errorText().contains(QStringLiteral("[Focus] 桌面不提供当前窗口，只能认出 Xwayland 窗口")));

    QString expected;
    for (const QString& text : { QStringLiteral("before 你好 👋🏽\n"), QStringLiteral("after Ω ü\n") }) {
        if (!expected.isEmpty()) {
            ASSERT_GT(sway.crashXwayland(), 0);
        }
        const PhoneRun sent = runPhone({ QStringLiteral("--port"), QString::number(port), QStringLiteral("--no-id"),
            QStringLiteral("send"), text });
        ASSERT_EQ(sent.exitCode, 0) << sent.output.toStdString();
        expected += text;
        EXPECT_TRUE(TestSupport::waitUntil([&] { return QString::fromUtf8(TestSupport::readFile(field)) == expected; }))
            << tessory.errorText().toStdString();
    }
    EXPECT_TRUE(tessory.isRunning());
    EXPECT_EQ(tessory.errorText().count(QStringLiteral("[Focus] 与 Xwayland 的连接已断开")), 1)
        << tessory.errorText().toStdString();
    EXPECT_EQ(tessory.terminate(), 0);
}

} // namespace

#include "tessoryunknownfocus_wayland_test.moc"
