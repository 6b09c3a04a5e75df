/*
 * Runs the real program against a scripted desktop portal and checks what reaches the portal, the
 * X clipboard and the disk. The fixture starts a private bus, publishes the fake portal on it from
 * the test's own process, and gives the program that bus address. Text sent by a phone run passes
 * through the program and comes back as recorded portal calls, which are turned into short strings
 * for comparison. The portal has to be registered before the program starts, and the checks wait
 * on conditions because the calls arrive asynchronously.
 */
#include "fakeremotedesktopportal.h"

#include "app/shell/tessoryharness.h"
#include "support/privatedbusdaemon.h"
#include "support/testsupport.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// The real tessory binary with `--input portal`, on a private session bus whose portal is the fake, and the test's
// Xvfb standing in for Xwayland (the clipboard GNOME's applications read).
class TessoryPortalTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(daemon.isRunning());
        address = daemon.address();
        bus = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, QStringLiteral("portal")));
        ASSERT_TRUE(bus->isConnected());
        portal = std::make_unique<FakeRemoteDesktopPortal>(*bus);
        portal->allowAtOnce = true;
        ASSERT_TRUE(bus->registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
        ASSERT_TRUE(bus->registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), portal.get(),
            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties));
    }
    // The portal was built on *bus, so it goes first. Qt also keeps the connection under its name
    // until disconnectFromBus; without that, a later connectToBus with the name "portal" would get
    // the old connection back instead of one to its own daemon.
    void TearDown() override
    {
        portal.reset();
        bus.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("portal"));
    }

    // The && chain stops at the first wait that fails, so true means that listening, the session
    // start and the granted permission were all logged. Text sent before that could find no
    // session to type into.
    bool startTessory(TessoryHarness& tessory)
    {
        QProcessEnvironment env = TessoryHarness::environment();
        // The program gets the test process's own display, which is also the one the xclip below
        // inherits, so both use the same clipboard.
        env.insert(QStringLiteral("DISPLAY"), qEnvironmentVariable("DISPLAY"));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
        tessory.setEnvironment(env);
        return tessory.start({ QStringLiteral("--headless"), QStringLiteral("--type-keys"), QStringLiteral("--input"),
                   QStringLiteral("portal"), QStringLiteral("--lan-port"), QString::number(port) })
            && tessory.waitForError(QStringLiteral("[LocalWS] 监听就绪 :"))
            && tessory.waitForError(QStringLiteral("[权限] 远程桌面会话已开始"))
            && tessory.waitForError(QStringLiteral("[权限] 事件发送权限=已授权"));
    }

    PhoneRun send(const QString& text, const QString& id)
    {
        return runPhone({ QStringLiteral("--port"), QString::number(port), QStringLiteral("--mode"),
            QStringLiteral("keyboard"), QStringLiteral("--id"), id, QStringLiteral("send"), text });
    }

    // `from` is an index into portal->calls, not into the result, since calls to other methods are
    // skipped. Keysyms are written in hex and key codes in decimal: pressing keysym 0x48 gives
    // "sym 48+", releasing key code 47 gives "code 47-".
    QStringList keys(qsizetype from) const
    {
        QStringList sent;
        for (qsizetype i = from; i < portal->calls.size(); ++i) {
            const auto& call = portal->calls.at(i);
            if (call.method == QLatin1String("NotifyKeyboardKeysym"))
                sent.append(QStringLiteral("sym %1%2")
                                .arg(call.value, 0, 16)
                                .arg(call.pressed ? QStringLiteral("+") : QStringLiteral("-")));
            else if (call.method == QLatin1String("NotifyKeyboardKeycode"))
                sent.append(QStringLiteral("code %1%2")
                                .arg(call.value)
                                .arg(call.pressed ? QStringLiteral("+") : QStringLiteral("-")));
        }
        return sent;
    }

    PrivateDBusDaemon daemon;
    QString address;
    std::unique_ptr<QDBusConnection> bus;
    std::unique_ptr<FakeRemoteDesktopPortal> portal;
    // Shared by the program and the phone runs. The second start reuses it, so the first instance
    // must have ended by then.
    quint16 port = TestSupport::freeTcpPort();
    QTemporaryDir dir;
};

TEST_F(TessoryPortalTest, TypesLayoutTextsAsKeysymsPastesTheRestAndRemembersTheConsent)
{
    TessoryHarness tessory(dir.filePath(QStringLiteral("tessory")));
    ASSERT_TRUE(startTessory(tessory)) << tessory.errorText().toStdString();
    // Counted from the first recorded call: the start alone sends one press and release, before
    // there is any text.
    EXPECT_EQ(keys(0), (QStringList { "code 42+", "code 42-" })) << portal->methods().join(u' ').toStdString();

    // Everything recorded so far lies below the mark, so keys(mark) shows only what the next text
    // causes.
    qsizetype mark = portal->calls.size();
    const PhoneRun typed = send(QStringLiteral("Hi!"), QStringLiteral("P-1"));
    EXPECT_TRUE(typed.delivered()) << typed.output.toStdString() << tessory.errorText().toStdString();
    // Three characters make six events. Waiting for at least six and then comparing the whole list
    // also catches a surplus key. The keysym of an ASCII character equals its code: H is 0x48, i
    // is 0x69, ! is 0x21.
    EXPECT_TRUE(TestSupport::waitUntil([&] { return keys(mark).size() >= 6; }));
    EXPECT_EQ(keys(mark), (QStringList { "sym 48+", "sym 48-", "sym 69+", "sym 69-", "sym 21+", "sym 21-" }));

    // Off the layout: on the clipboard, then Ctrl+V as key codes.
    mark = portal->calls.size();
    const QString mixed = QStringLiteral("Grüße 你好 👍🏽");
    const PhoneRun pasted = send(mixed, QStringLiteral("P-2"));
    EXPECT_TRUE(pasted.delivered()) << pasted.output.toStdString() << tessory.errorText().toStdString();
    EXPECT_TRUE(TestSupport::waitUntil([&] { return keys(mark).size() >= 4; }));
    EXPECT_EQ(keys(mark), (QStringList { "code 29+", "code 47+", "code 47-", "code 29-" }));
    QProcess xclip;
    xclip.start(QStringLiteral("xclip"),
        { QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"),
            QStringLiteral("UTF8_STRING") });
    ASSERT_TRUE(TestSupport::waitUntil([&] { return xclip.state() == QProcess::NotRunning; }));
    EXPECT_EQ(QString::fromUtf8(xclip.readAllStandardOutput()), mixed);
    EXPECT_FALSE(tessory.errorText().contains(mixed)) << "received text must never be logged";
    EXPECT_EQ(tessory.terminate(), 0);

    // The token the portal handed back is kept for the user alone and offered at the next start.
    const QString tokenFile = QDir(qEnvironmentVariable("XDG_CONFIG_HOME"))
                                  .filePath(QStringLiteral("ParluneMac/remote-desktop-restore-token"));
    EXPECT_EQ(TestSupport::readFile(tokenFile).trimmed(), QByteArray("token-1"));
    struct stat info { };
    ASSERT_EQ(::stat(QFile::encodeName(tokenFile).constData(), &info), 0);
    // The mask keeps the set-id and sticky bits along with the permissions, so the mode must be
    // exactly read and write for the owner.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    TessoryHarness again(dir.filePath(QStringLiteral("again")));
    ASSERT_TRUE(startTessory(again)) << again.errorText().toStdString();
    const auto selected = portal->callsOf(QStringLiteral("SelectDevices"));
    // One call for each start; asserted because last() below needs a non-empty list and must refer
    // to the second start.
    ASSERT_EQ(selected.size(), 2);
    EXPECT_EQ(selected.last().options.value(QStringLiteral("persist_mode")).toUInt(), 2u);
    EXPECT_EQ(selected.last().options.value(QStringLiteral("restore_token")).toString(), QStringLiteral("token-1"));
    EXPECT_EQ(again.terminate(), 0);
    // The second session handed back a new token, which must replace the one just used.
    EXPECT_EQ(TestSupport::readFile(tokenFile).trimmed(), QByteArray("token-2"));
}

} // namespace
