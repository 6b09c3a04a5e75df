/*
 * Checks the two ways a file is revealed: a D-Bus call to the file manager, or xdg-open on the
 * folder when that call fails or finds no file manager. Each case starts its own bus daemon and
 * joins it twice, as the fake file manager and as the client, apart from the user's session bus.
 * The launcher only records its command. What finished reports has to agree with what the fake and
 * the launcher recorded.
 */
#include "support/testsupport.h"
#include "ui/settings/filemanagerreveal.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QSignalSpy>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

// A file manager on the private bus: records what it was asked to show, or refuses.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QStringList shown;
    bool fail = false;

public Q_SLOTS:
    // Qt passes the call itself in the trailing QDBusMessage and leaves it out of the D-Bus
    // signature; the error reply is made from it.
    void ShowItems(const QStringList& uris, const QString&, const QDBusMessage& message)
    {
        if (fail) {
            // Keeps Qt from sending its own empty reply once the slot returns, so the error is the
            // one answer.
            message.setDelayedReply(true);
            m_connection->send(message.createErrorReply(QDBusError::Failed, QStringLiteral("no")));
            return;
        }
        shown += uris;
    }

public:
    // Not owned. Has to be set before a failing call arrives, since the error leaves through it.
    QDBusConnection* m_connection = nullptr;
};

struct RevealCase {
    const char* name;
    bool fileManagerPresent;
    bool fileManagerFails;
    const char* via;
};

class FileManagerRevealTest : public ::testing::TestWithParam<RevealCase> { };

TEST_P(FileManagerRevealTest, ShowsTheFileThroughTheFileManagerOrOpensItsFolder)
{
    const RevealCase& c = GetParam();
    QProcess daemon;
    daemon.start(QStringLiteral("dbus-daemon"),
        { QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address") });
    ASSERT_TRUE(daemon.waitForStarted(5000));
    // A started daemon may not have printed yet; waiting for a full line keeps the address from
    // being cut short.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return daemon.canReadLine(); }));
    const QString address = QString::fromUtf8(daemon.readLine()).trimmed();
    // Qt keeps connections by name for the whole process, so each case uses names of its own.
    const QString serverName = QStringLiteral("fm-server-") + QString::fromLatin1(c.name);
    const QString clientName = QStringLiteral("fm-client-") + QString::fromLatin1(c.name);
    {
        QDBusConnection server = QDBusConnection::connectToBus(address, serverName);
        QDBusConnection client = QDBusConnection::connectToBus(address, clientName);
        FakeFileManager manager;
        manager.fail = c.fileManagerFails;
        manager.m_connection = &server;
        if (c.fileManagerPresent) {
            ASSERT_TRUE(server.registerService(QStringLiteral("org.freedesktop.FileManager1")));
            ASSERT_TRUE(server.registerObject(
                QStringLiteral("/org/freedesktop/FileManager1"), &manager, QDBusConnection::ExportAllSlots));
        }

        FileManagerReveal reveal;
        reveal.setBus(client);
        QStringList launched;
        reveal.setLauncher([&](const QString& program, const QStringList& arguments) {
            launched = QStringList { program } + arguments;
            return true;
        });
        QSignalSpy finished(&reveal, &FileManagerReveal::finished);
        // Spaces and non-ASCII letters must reach the file manager percent-encoded, as file URIs are.
        const QString file = QStringLiteral("/home/u/日志 目录/connection.log");
        reveal.reveal(file);
        // The fake lives on this thread: its slot runs only while this wait handles events.
        ASSERT_TRUE(TestSupport::waitUntil([&] { return finished.count() == 1; }));

        EXPECT_EQ(finished.first().first().toString(), QString::fromLatin1(c.via));
        if (QLatin1String(c.via) == QLatin1String("dbus")) {
            EXPECT_EQ(manager.shown,
                QStringList {
                    QStringLiteral("file:///home/u/%E6%97%A5%E5%BF%97%20%E7%9B%AE%E5%BD%95/connection.log") });
            EXPECT_TRUE(launched.isEmpty());
        } else {
            EXPECT_TRUE(manager.shown.isEmpty());
            EXPECT_EQ(launched,
                (QStringList { QStringLiteral("xdg-open"),
                    QStringLiteral("file:///home/u/%E6%97%A5%E5%BF%97%20%E7%9B%AE%E5%BD%95") }));
        }
    }
    // The inner scope has ended, so no local copy still holds the connections open.
    QDBusConnection::disconnectFromBus(serverName);
    QDBusConnection::disconnectFromBus(clientName);
    daemon.kill();
    daemon.waitForFinished(5000);
}

// The case name ends the test's name, where gtest takes only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Settings, FileManagerRevealTest,
    ::testing::Values(RevealCase { "answers", true, false, "dbus" }, RevealCase { "fails", true, true, "xdg-open" },
        RevealCase { "absent", false, false, "xdg-open" }),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

#include "filemanagerreveal_test.moc"
