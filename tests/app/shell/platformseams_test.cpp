/*
 * Checks three places where the program meets the desktop: the autostart entry, dpkg's file lists
 * and the notification service on D-Bus. The first two work on files in a temporary directory
 * whose path is handed to the class under test. The notification tests start a dbus-daemon of
 * their own and connect to it twice, so a post crosses a real bus into the calls the fake server
 * records, and a click comes back as an ActionInvoked signal. The fake's slots run in the test's
 * thread while events are processed, hence the waits between steps. desktop-file-validate and
 * dbus-daemon must be installed.
 */
#include "platform/dbus/dbusnotificationcenter.h"
#include "platform/dpkgdatabase.h"
#include "platform/xdgautostart.h"
#include "support/testsupport.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(XdgAutostart, TheEntryStartsTessoryWithTheAutostartFlagAndCanBeRemoved)
{
    QTemporaryDir dir;
    const QString autostart = dir.filePath(QStringLiteral("config/autostart"));
    XdgAutostart plain(QStringLiteral("/usr/bin/tessory"), autostart);
    EXPECT_FALSE(plain.isEnabled());
    // setEnabled() returns an optional that holds a value on failure, so the false asserted here
    // means it worked. The test has not made config/autostart, so the call has to create the
    // directory as well.
    ASSERT_FALSE(plain.setEnabled(true));
    EXPECT_TRUE(plain.isEnabled());
    const QString entry = QString::fromUtf8(TestSupport::readFile(plain.entryPath()));
    EXPECT_EQ(plain.entryPath(), QDir(autostart).filePath(QStringLiteral("tessory.desktop")));
    EXPECT_TRUE(entry.startsWith(QStringLiteral("[Desktop Entry]\n")));
    // The newlines on both sides pin a whole line: "\nExec=" is not found inside a TryExec line,
    // and a longer command would not match either.
    EXPECT_TRUE(entry.contains(QStringLiteral("\nExec=/usr/bin/tessory --autostart\n")));
    EXPECT_TRUE(entry.contains(QStringLiteral("\nType=Application\n")));
    // Removed with its package, the program is gone: the session skips the entry.
    EXPECT_TRUE(entry.contains(QStringLiteral("\nTryExec=/usr/bin/tessory\n")));
    QProcess validate;
    // A second opinion from outside the program. The validator can print a warning and still exit
    // with 0, so its output has to be empty too.
    validate.start(QStringLiteral("desktop-file-validate"), { plain.entryPath() });
    ASSERT_TRUE(validate.waitForFinished(10000));
    EXPECT_EQ(validate.exitCode(), 0);
    EXPECT_EQ(validate.readAll(), QByteArray());

    // Paths with spaces or shell characters are quoted as the desktop entry format asks.
    XdgAutostart odd(QStringLiteral("/opt/my apps/tes$sory"), autostart);
    ASSERT_FALSE(odd.setEnabled(true));
    const QString oddEntry = QString::fromUtf8(TestSupport::readFile(odd.entryPath()));
    // The literal's double backslash is a single one in the file: the path stands in double quotes
    // with its dollar sign escaped, and --autostart stays outside them as an argument of its own.
    // TryExec holds nothing but a path, so it is written as it is.
    EXPECT_TRUE(oddEntry.contains(QStringLiteral("\nExec=\"/opt/my apps/tes\\$sory\" --autostart\n")));
    EXPECT_TRUE(oddEntry.contains(QStringLiteral("\nTryExec=/opt/my apps/tes$sory\n")));

    // An entry of an earlier version gets its TryExec; one that has it, or that the user switched off, is kept.
    const QByteArray earlier = "[Desktop Entry]\nType=Application\nName=Tessory\nExec=/usr/bin/tessory --autostart\n";
    // Each pair is the content before and whether it may change. The first lacks TryExec and gets
    // it. The second has it, and its X-Mine key would be lost if the file were written anew. The
    // third lacks TryExec too, but Hidden=true marks it as switched off, so it stays as it is.
    for (const auto& [before, rewritten] :
        { std::pair { earlier, true }, std::pair { earlier + "TryExec=/usr/bin/tessory\nX-Mine=1\n", false },
            std::pair { earlier + "Hidden=true\n", false } }) {
        ASSERT_TRUE(TestSupport::writeFile(plain.entryPath(), before));
        plain.addMissingTryExec();
        const QByteArray after = TestSupport::readFile(plain.entryPath());
        EXPECT_EQ(after != before, rewritten) << before.constData();
        // An implication written as an or: the new line is required just where a rewrite was
        // expected.
        EXPECT_TRUE(!rewritten || after.contains("\nTryExec=/usr/bin/tessory\n")) << after.constData();
    }

    // An entry the user switched off in the session settings counts as off.
    ASSERT_TRUE(TestSupport::writeFile(plain.entryPath(), "[Desktop Entry]\nExec=tessory --autostart\nHidden=true\n"));
    // The file is there, so looking for its existence is not enough: isEnabled() has to take
    // Hidden=true into account.
    EXPECT_FALSE(plain.isEnabled());

    // Switching off deletes the file, even one that was hidden already. Doing it again with no
    // file left is a success, not an error.
    ASSERT_FALSE(plain.setEnabled(false));
    EXPECT_FALSE(QFile::exists(plain.entryPath()));
    EXPECT_FALSE(plain.setEnabled(false));

    // A place that cannot hold the entry is reported, not ignored.
    ASSERT_TRUE(TestSupport::writeFile(dir.filePath(QStringLiteral("blocked")), "a file"));
    XdgAutostart blocked(QStringLiteral("/usr/bin/tessory"), dir.filePath(QStringLiteral("blocked/autostart")));
    EXPECT_TRUE(blocked.setEnabled(true).has_value());
    EXPECT_FALSE(blocked.isEnabled());
}

// Whether tessory runs from its package decides where updates are looked for.
TEST(DpkgDatabase, AProgramBelongsToThePackageWhoseFileListNamesIt)
{
    QTemporaryDir dir;
    const QString info = dir.filePath(QStringLiteral("info"));
    const QString program = dir.filePath(QStringLiteral("usr/bin/tessory"));
    ASSERT_TRUE(TestSupport::writeFile(program, "#!/bin/sh\n"));
    // bin is a symbolic link to usr/bin, so bin/tessory and usr/bin/tessory are one file. The list
    // names the second path only, so the link has to be resolved before the two can match.
    const QString link = dir.filePath(QStringLiteral("bin"));
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("usr/bin")), link));
    // Laid out like dpkg's own lists: one absolute path on each line, directories included.
    const QByteArray list = "/.\n/usr\n/usr/bin\n" + program.toUtf8() + "\n/usr/share/doc/tessory/copyright\n";
    struct Case {
        const char* name;
        QString listFile;
        QByteArray contents;
        QString package;
        QString path;
        bool owned;
    };
    // Two things must match in full. The list's name is the package, then .list or a colon and an
    // architecture, so tessory-relay.list does not speak for tessory. The line is the whole path,
    // so one with .old added does not count. In the last case info/../info/tessory.list exists and
    // names the program, yet a package name with a slash in it must not find it.
    for (const Case& c : {
             Case { "listed", "tessory.list", list, "tessory", program, true },
             Case { "by its canonical path", "tessory.list", list, "tessory", link + "/tessory", true },
             Case { "a list of one architecture", "tessory:amd64.list", list, "tessory", program, true },
             Case { "another package's list", "tessory-relay.list", list, "tessory", program, false },
             Case { "another package's list of one architecture", "tessory-relay:amd64.list", list, "tessory", program,
                 false },
             Case { "not listed: a build tree", "tessory.list", "/usr/bin/tessory\n", "tessory", program, false },
             Case { "a line that only begins with the path", "tessory.list", program.toUtf8() + ".old\n", "tessory",
                 program, false },
             Case { "no package installed", {}, {}, "tessory", program, false },
             Case { "a package name that is a path", "tessory.list", list, "../info/tessory", program, false },
         }) {
        SCOPED_TRACE(c.name);
        // The cases share one directory; a list left by the case before could answer for this one.
        QDir(info).removeRecursively();
        QDir().mkpath(info);
        if (!c.listFile.isEmpty()) {
            ASSERT_TRUE(TestSupport::writeFile(QDir(info).filePath(c.listFile), c.contents));
        }
        // A new DpkgDatabase each time, so nothing read for an earlier case can carry over.
        EXPECT_EQ(DpkgDatabase(info).packageOwns(c.package, c.path), c.owned);
    }
}

// A notification server on a private bus: records Notify calls and lets the test click one.
class FakeNotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    // Part of what Notify receives: the timeout is dropped, and of the hints just desktop-entry is
    // kept.
    struct Call {
        QString appName, summary, body;
        QStringList actions;
        QString icon, desktopEntry;
        uint replaces = 0;
    };
    QList<Call> calls;
    QList<uint> closed;
    int capabilityRequests = 0;
    // With body-markup in the list the bodies arrive escaped. A test that wants another answer
    // changes this before it builds its center.
    QStringList capabilities { QStringLiteral("body"), QStringLiteral("body-markup"), QStringLiteral("actions") };

public Q_SLOTS:
    QStringList GetCapabilities()
    {
        ++capabilityRequests;
        return capabilities;
    }
    uint Notify(const QString& appName, uint replaces, const QString& icon, const QString& summary, const QString& body,
        const QStringList& actions, const QVariantMap& hints, int)
    {
        calls.append({ appName, summary, body, actions, icon, hints.value(QStringLiteral("desktop-entry")).toString(),
            replaces });
        // The id is the number of calls so far, so the first post is 1 and a test can click by
        // position. A call that replaces another gets a new number as well, which is why the third
        // post of a test is closed as 3.
        return uint(calls.size());
    }
    void CloseNotification(uint id) { closed.append(id); }
};

class DBusNotifications : public ::testing::Test {
protected:
    void SetUp() override
    {
        // --nofork keeps the daemon a direct child, so that kill() in TearDown reaches it.
        // --print-address writes the address to standard output, where it is read below.
        daemon.start(QStringLiteral("dbus-daemon"),
            { QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address") });
        ASSERT_TRUE(daemon.waitForStarted(5000));
        ASSERT_TRUE(TestSupport::waitUntil([&] { return daemon.canReadLine(); }));
        const QString address = QString::fromUtf8(daemon.readLine()).trimmed();
        // Two named connections to one bus: calls and signals pass through the daemon as they
        // would between two programs. TearDown closes them by these names.
        server = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, QStringLiteral("server")));
        client = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, QStringLiteral("client")));
        ASSERT_TRUE(client->isConnected());
        ASSERT_TRUE(server->isConnected());
        ASSERT_TRUE(server->registerService(QStringLiteral("org.freedesktop.Notifications")));
        // The slots are exported under the interface named in Q_CLASSINFO, which is how a caller
        // of org.freedesktop.Notifications finds them.
        ASSERT_TRUE(server->registerObject(
            QStringLiteral("/org/freedesktop/Notifications"), &fake, QDBusConnection::ExportAllSlots));
    }
    void TearDown() override
    {
        // These objects are only handles; the connection lives on under its name. Both handles go
        // first, then the names, so that the next test can use the same names for its own daemon
        // instead of getting the old connection back.
        server.reset();
        client.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("server"));
        QDBusConnection::disconnectFromBus(QStringLiteral("client"));
        daemon.kill();
        daemon.waitForFinished(5000);
    }
    // Sends what a server sends when the user acts: the notification's id and the key of the
    // action, where "default" is a click on the notification itself. send() does not wait, so the
    // caller has to process events before it looks for an effect.
    void click(uint id, const QString& action = QStringLiteral("default"))
    {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("ActionInvoked"));
        signal << id << action;
        server->send(signal);
    }

    QProcess daemon;
    FakeNotificationServer fake;
    std::unique_ptr<QDBusConnection> server;
    std::unique_ptr<QDBusConnection> client;
};

TEST_F(DBusNotifications, PostedNotificationsReachTheServerAndActionsComeBack)
{
    DBusNotificationCenter center(*client);
    std::optional<NotificationCenter::UserInfo> clicked;
    int clicks = 0;
    center.setActionHandler([&](const NotificationCenter::UserInfo& info) {
        clicked = info;
        // Counted as well as kept: a second delivery would leave clicked unchanged but shows up
        // here.
        ++clicks;
    });
    center.requestAuthorization();
    center.post(QStringLiteral("Tessory"), QStringLiteral("你好 <a href=\"x\">&</a>"));
    center.post(QStringLiteral("发现新的局域网环境"), QStringLiteral("点击通知"),
        { { QStringLiteral("action"), QStringLiteral("lan-repair") } });
    ASSERT_TRUE(TestSupport::waitUntil([&] { return fake.calls.size() == 2; }));
    EXPECT_EQ(fake.calls[0].appName, QStringLiteral("Tessory"));
    EXPECT_EQ(fake.calls[0].summary, QStringLiteral("Tessory"));
    // A server that reads markup is given the text escaped, so it shows exactly what was sent.
    EXPECT_EQ(fake.calls[0].body, QStringLiteral("你好 &lt;a href=&quot;x&quot;&gt;&amp;&lt;/a&gt;"));
    // Posted without user info, it offers nothing to click.
    EXPECT_TRUE(fake.calls[0].actions.isEmpty());
    // The server finds the icon and the application's entry by the application id.
    for (const auto& call : fake.calls) {
        EXPECT_EQ(call.icon, QStringLiteral("ltd.olvane.Tessory"));
        EXPECT_EQ(call.desktopEntry, QStringLiteral("ltd.olvane.Tessory"));
    }
    // The list runs in pairs of key and label, so the first element is the first key. value()
    // gives an empty string where an index into an empty list would fail.
    EXPECT_EQ(fake.calls[1].actions.value(0), QStringLiteral("default"));

    // Clicking the plain one does nothing; clicking the one with the action hands its user info back.
    click(1);
    click(2);
    click(2);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return clicked.has_value(); }));
    EXPECT_EQ(clicked->value(QStringLiteral("action")), QStringLiteral("lan-repair"));
    // The bus keeps the order of the signals: by now the first click would have arrived, and the second click on
    // the same notification is not handled twice.
    TestSupport::waitUntil([] { return false; }, 300);
    EXPECT_EQ(clicks, 1);
}

// A request carries its own buttons; the button pressed comes back with the user info, and a request answered
// elsewhere is taken back from the screen.
TEST_F(DBusNotifications, ButtonsComeBackAsTheChoiceAndATaggedNotificationCanBeTakenBack)
{
    DBusNotificationCenter center(*client);
    QList<NotificationCenter::UserInfo> clicked;
    center.setActionHandler([&](const NotificationCenter::UserInfo& info) { clicked << info; });
    const NotificationCenter::UserInfo request { { QStringLiteral("action"), QStringLiteral("phone-request") },
        { QStringLiteral("request"), QStringLiteral("7") },
        { QStringLiteral("tag"), QStringLiteral("phone-request-7") } };
    const QList<NotificationCenter::Action> buttons { { QStringLiteral("approve"), QStringLiteral("允许") },
        { QStringLiteral("reject"), QStringLiteral("拒绝") } };
    center.post(QStringLiteral("新手机请求输入"), QStringLiteral("Pixel"), request, buttons);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return fake.calls.size() == 1; }));
    // Six strings make three pairs: the default action labelled with the summary, then the two
    // buttons in the order they were passed.
    EXPECT_EQ(fake.calls[0].actions, QStringList({ "default", "新手机请求输入", "approve", "允许", "reject", "拒绝" }));
    // The id comes back before a click can be told apart: wait for it.
    TestSupport::waitUntil([] { return false; }, 300);
    click(1, QStringLiteral("reject"));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return clicked.size() == 1; }));
    // The key of the pressed button is added under "choice"; the rest of the user info comes back
    // as posted.
    EXPECT_EQ(clicked[0].value(QStringLiteral("choice")), QStringLiteral("reject"));
    EXPECT_EQ(clicked[0].value(QStringLiteral("request")), QStringLiteral("7"));

    // Posted again under the same tag it replaces the one shown; withdrawn, it is closed.
    center.post(QStringLiteral("新手机请求输入"), QStringLiteral("Pixel"), request, buttons);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return fake.calls.size() == 2; }));
    // The fake's answer, id 2, has to be back before the next post can name it.
    TestSupport::waitUntil([] { return false; }, 300);
    center.post(QStringLiteral("新手机请求输入"), QStringLiteral("Pixel again"), request, buttons);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return fake.calls.size() == 3; }));
    // The fake numbered the second post 2, and the third names that number as the one to replace.
    // The third itself is number 3, the id that withdraw() has to close below.
    EXPECT_EQ(fake.calls[2].replaces, 2u);
    TestSupport::waitUntil([] { return false; }, 300);
    center.withdraw(QStringLiteral("phone-request-7"));
    EXPECT_TRUE(TestSupport::waitUntil([&] { return fake.closed == QList<uint> { 3 }; }));
}

TEST_F(DBusNotifications, AServerWithoutMarkupGetsThePlainText)
{
    // Set before the center exists, since building it is what sends the GetCapabilities call
    // awaited below.
    fake.capabilities = { QStringLiteral("body") };
    DBusNotificationCenter center(*client);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return fake.capabilityRequests == 1; }));
    // Let the answer travel back before posting.
    TestSupport::waitUntil([] { return false; }, 300);
    center.post(QStringLiteral("Tessory"), QStringLiteral("1 < 2 & 3"));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return fake.calls.size() == 1; }));
    // The characters that are escaped for a markup server must arrive bare here, or the user would
    // read the escapes.
    EXPECT_EQ(fake.calls[0].body, QStringLiteral("1 < 2 & 3"));
}

TEST(DBusNotificationsWithoutBus, PostingWithoutABusDoesNothing)
{
    {
        // Nothing listens at this address, so the connection is not established; the test passes
        // if building the center and posting simply return. The inner block ends the center before
        // the connection's name is dropped.
        DBusNotificationCenter center(
            QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("nowhere")));
        center.post(QStringLiteral("Tessory"), QStringLiteral("x"),
            { { QStringLiteral("action"), QStringLiteral("lan-repair") } });
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("nowhere"));
}

} // namespace

#include "platformseams_test.moc"
