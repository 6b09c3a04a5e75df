/*
 * Tests the sway session helper itself, without the application's backend. The parameterised test
 * shares one session and sends text from a command-line tool into a probe field, once per Qt
 * platform. The other tests start a session each, since they need an empty clipboard, a program
 * outside the session user's reach, or a stop whose effects can be inspected. Programs built here
 * pass through reachableProgram() before they are started; launch() hands back a running process,
 * while run() returns the finished program's output and exit code.
 */
#include "mixedtext.h"
#include "support/swaysession.h"
#include "support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace {

// The headless sway the Wayland delivery tests stand on: it comes up as an unprivileged user with Xwayland, its
// clients get focus through sway, text from a virtual keyboard reaches a Qt Wayland and a Qt X11 field exactly, the
// test's data-control reader reads what another client put on the clipboard, and nothing outlives stop().
QString tool()
{
    return TestSupport::buildPath(QStringLiteral("tests/support/tessory_wayland_tool"));
}

// One row of the parameterised test. The name becomes both the test's suffix and its output file
// name, so it has to stay unique and free of spaces and punctuation; platform is the value for
// QT_QPA_PLATFORM.
struct Field {
    const char* name;
    const char* platform;
};

class WaylandSessionTest : public ::testing::TestWithParam<Field> {
protected:
    static void SetUpTestSuite()
    {
        session = new SwaySession;
        ASSERT_TRUE(session->start()) << session->errorString().toStdString();
        // The seat has its keyboard before any field starts, as on a desktop with one plugged in.
        QProcess* keyboard = session->launch(session->reachableProgram(tool()), { QStringLiteral("attach") });
        ASSERT_NE(keyboard, nullptr);
        QByteArray said;
        // Waiting for the tool's report makes sure the keyboard exists before a test launches its
        // probe.
        ASSERT_TRUE(TestSupport::waitUntil([&] {
            said += keyboard->readAllStandardOutput();
            return said.contains("attached");
        }));
    }
    static void TearDownTestSuite()
    {
        delete session;
        session = nullptr;
    }

    static SwaySession* session;
};

SwaySession* WaylandSessionTest::session = nullptr;

TEST_P(WaylandSessionTest, TypedTextArrivesExactlyInTheFocusedField)
{
    ASSERT_NE(session, nullptr);
    const Field field = GetParam();
    const QString output = session->workDirectory() + QStringLiteral("/%1.txt").arg(QString::fromLatin1(field.name));
    QProcessEnvironment env = session->environment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QString::fromLatin1(field.platform));
    QProcess* probe = session->launch(
        session->reachableProgram(TestSupport::buildPath(QStringLiteral("tests/delivery/tessory_probe"))),
        { QStringLiteral("--output"), output }, env);
    ASSERT_NE(probe, nullptr);
    ASSERT_TRUE(session->focus(probe->processId())) << session->logText().toStdString();
    QByteArray said;
    // Keys sent before the field has focus would be lost, so typing starts only after the probe's
    // own report. Sway's agreement to focus the window does not show that yet.
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        said += probe->readAllStandardOutput();
        return said.contains("focused");
    })) << probe->readAllStandardError().toStdString();

    const QString text = mixedText(120);
    const SwaySession::Run typed = session->run(session->reachableProgram(tool()), { QStringLiteral("type"), text });
    ASSERT_EQ(typed.exitCode, 0) << typed.error.toStdString();
    // The tool's exit means the keys were sent, not that the field has handled them, so the file
    // is polled. On failure the text is shown percent-encoded except for spaces, which makes
    // invisible differences readable: a line feed appears as %0A.
    EXPECT_TRUE(TestSupport::waitUntil([&] { return TestSupport::readFile(output) == text.toUtf8(); }))
        << "arrived: " << TestSupport::readFile(output).toPercentEncoding(" ").toStdString();
    probe->kill();
}

// The lambda replaces the index in the test names, giving for example
// Fields/WaylandSessionTest.TypedTextArrivesExactlyInTheFocusedField/QtWayland.
INSTANTIATE_TEST_SUITE_P(Fields, WaylandSessionTest,
    ::testing::Values(Field { "QtWayland", "wayland" }, Field { "QtX11UnderXwayland", "xcb" }),
    [](const ::testing::TestParamInfo<Field>& info) { return std::string(info.param.name); });

TEST(WaylandSession, TheReaderReadsAnotherClientsClipboardByteForByte)
{
    SwaySession session;
    ASSERT_TRUE(session.start()) << session.errorString().toStdString();
    const QString reader = session.reachableProgram(tool());
    // Nobody has copied anything in this fresh session, and the reader reports that with exit code
    // 3. This has to run before wl-copy starts.
    EXPECT_EQ(session.run(reader, { QStringLiteral("read-selection") }).exitCode, 3);

    const QByteArray text = mixedText(200).toUtf8();
    QProcess* copy = session.launch(QStringLiteral("wl-copy"),
        { QStringLiteral("--foreground"), QStringLiteral("--type"), QStringLiteral("text/plain;charset=utf-8") });
    ASSERT_NE(copy, nullptr);
    copy->write(text);
    copy->closeWriteChannel();
    SwaySession::Run read;
    // wl-copy takes the selection at some point after its input ends, so a new reader is run until
    // one succeeds. The variable then holds the successful run, whose bytes are compared below.
    EXPECT_TRUE(TestSupport::waitUntil([&] {
        read = session.run(reader, { QStringLiteral("read-selection") });
        return read.exitCode == 0;
    })) << read.error.toStdString();
    EXPECT_EQ(read.output, text);
    // There is a selection now, but only of text: a type the owner does not offer gives exit code
    // 4, distinct from the 3 for no selection.
    EXPECT_EQ(session.run(reader, { QStringLiteral("read-selection"), QStringLiteral("image/png") }).exitCode, 4);
}

TEST(WaylandSession, AProgramOutOfTheUsersReachRunsFromACopy)
{
    SwaySession session;
    ASSERT_TRUE(session.start()) << session.errorString().toStdString();
    // The test's own temporary directory is private to the user running the tests, like a build below /root.
    QTemporaryDir hidden;
    ASSERT_TRUE(hidden.isValid());
    ASSERT_TRUE(
        QFile::setPermissions(hidden.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    const QString program = hidden.filePath(QStringLiteral("say-hello"));
    ASSERT_TRUE(TestSupport::writeFile(program, "#!/bin/sh\necho hello\n"));
    // Adds the execute bit to the permissions the file already has, since writing a file does not
    // make it executable.
    ASSERT_TRUE(QFile::setPermissions(program, QFile::permissions(program) | QFileDevice::ExeOwner));

    const QString reachable = session.reachableProgram(program);
    ASSERT_FALSE(reachable.isEmpty());
    EXPECT_TRUE(reachable.endsWith(QStringLiteral("/say-hello")));
    // Asking again for the same program has to give the same path, so callers may call this every
    // time they launch something.
    EXPECT_EQ(session.reachableProgram(program), reachable);
    const SwaySession::Run run = session.run(reachable, {});
    EXPECT_EQ(run.exitCode, 0) << run.error.toStdString();
    EXPECT_EQ(run.output, QByteArray("hello\n"));
}

TEST(WaylandSession, StopLeavesNoProcessAndNoDirectoryBehind)
{
    SwaySession session;
    ASSERT_TRUE(session.start()) << session.errorString().toStdString();
    // The parent of the runtime directory: for /x/run this gives /x. It has to be worked out
    // before stop(), and the last check expects the whole tree below it to be gone.
    const QString root = QFileInfo(session.runtimeDirectory()).path();
    QProcess* client = session.launch(QStringLiteral("sleep"), { QStringLiteral("600") });
    ASSERT_NE(client, nullptr);
    // sway leads a session of its own, Xwayland included.
    QProcess list;
    // The equals signs give the columns empty headings, so ps prints no header line and each row
    // is a process id, a session id and a command name.
    list.start(QStringLiteral("ps"), { QStringLiteral("-e"), QStringLiteral("-o"), QStringLiteral("pid=,sid=,comm=") });
    ASSERT_TRUE(list.waitForFinished(10000));
    const QString listing = QString::fromUtf8(list.readAllStandardOutput());
    // The client is listed explicitly, so it is checked whichever session id it runs under.
    QList<qint64> members { client->processId() };
    bool sawXwayland = false;
    for (const QString& line : listing.split(u'\n', Qt::SkipEmptyParts)) {
        // ps pads its columns; simplified() reduces the padding to single spaces, so "  812   800
        // Xwayland" splits into three fields.
        const QStringList row = line.simplified().split(u' ');
        if (row.size() == 3 && row[1].toLongLong() == session.processId()) {
            members.append(row[0].toLongLong());
            sawXwayland = sawXwayland || row[2] == QStringLiteral("Xwayland");
        }
    }
    // Without this the loop below could pass simply because Xwayland was never in the list.
    EXPECT_TRUE(sawXwayland) << listing.toStdString();

    session.stop();
    for (const qint64 pid : std::as_const(members)) {
        EXPECT_TRUE(TestSupport::waitUntil([&] {
            // Signal 0 delivers nothing and only tests whether the process exists. A process that
            // has ended but has not been reaped still answers, so the state Z, which follows the
            // parenthesised name in its stat file, counts as gone too.
            return ::kill(pid_t(pid), 0) != 0
                || TestSupport::readFile(QStringLiteral("/proc/%1/stat").arg(pid)).contains(") Z");
        })) << pid;
    }
    EXPECT_FALSE(QFile::exists(root));
}

} // namespace
