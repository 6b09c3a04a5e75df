/*
 * Checks how a new phone gets permission to type and who may give it. The fixture runs the
 * headless program with the simulator's trust turned off; phone processes or a raw network client
 * send, short-lived commands answer, and standard error and the typed bytes show the outcome. The
 * commands run in the harness's environment, through which they find the running instance and the
 * stored phones. The last test has no such instance: it serves the control socket from the test
 * process and calls it under two user ids.
 */
#include "app/model/phonetrust.h"
#include "app/shell/phonecommandserver.h"
#include "config/appconfig.h"
#include "config/paths.h"
#include "net/lan/lantestsupport.h"
#include "net/lan/websocketframe.h"
#include "platform/fake/fakeclock.h"
#include "platform/fake/recordingnotificationcenter.h"
#include "support/testsupport.h"
#include "tessoryharness.h"

#include <QDir>
#include <QLocalSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// An exit code of -1 means that the command did not start, did not end in time or crashed. It
// can't be confused with the statuses 0, 1 and 2 that the tests expect.
struct CommandRun {
    int exitCode = -1;
    QString output;
    QString error;
};

// `tessory --approve-phone` and its kin, as a user types them in another terminal.
CommandRun command(const QStringList& arguments, const std::function<void(QProcess&)>& prepare = {})
{
    QProcess process;
    process.setProcessEnvironment(TessoryHarness::environment());
    // Runs after the default environment is set and before the start, so a caller can replace that
    // environment or add a child modifier.
    if (prepare)
        prepare(process);
    process.start(TessoryHarness::program(), arguments);
    CommandRun run;
    // Polls instead of blocking in waitForFinished(), because in the last test the server that
    // must answer the command lives in this same process and needs its events handled meanwhile.
    // On a timeout the QProcess destructor kills the command.
    if (!process.waitForStarted(10000)
        || !TestSupport::waitUntil([&] { return process.state() == QProcess::NotRunning; }, 20000))
        return run;
    // The exit code means nothing after a crash, so a crash is turned into -1.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.output = QString::fromUtf8(process.readAllStandardOutput());
    run.error = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// A phone that sends and waits for its answer while the test answers the request.
class WaitingPhone {
public:
    WaitingPhone(quint16 port, const QString& name, const QString& text)
    {
        m_process.setProcessEnvironment(TessoryHarness::environment());
        // Returns without waiting for the answer, which leaves the test free to run commands while
        // the phone waits.
        m_process.start(TestSupport::buildPath(QStringLiteral("tools/phone/tessory-phone")),
            { QStringLiteral("--port"), QString::number(port), QStringLiteral("--name"), name,
                QStringLiteral("--timeout"), QStringLiteral("60"), QStringLiteral("send"), text });
    }
    ~WaitingPhone()
    {
        // Ends the phone even when a failed assertion leaves the test early.
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    bool running() const { return m_process.state() != QProcess::NotRunning; }
    // The exit status once it has ended (0 delivered, 1 failed), -1 when it did not end in time.
    int finish()
    {
        // The output is collected here and only after the phone has ended, so output() stays empty
        // until finish() has succeeded.
        if (!TestSupport::waitUntil([&] { return !running(); }, 30000))
            return -1;
        m_output = QString::fromUtf8(m_process.readAllStandardOutput());
        return m_process.exitCode();
    }
    QString output() const { return m_output; }

private:
    QProcess m_process;
    QString m_output;
};

class TessoryTrust : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        port = TestSupport::freeTcpPort();
        tessory.setTrustSimulator(false);
        ASSERT_TRUE(tessory.start({ QStringLiteral("--headless"), QStringLiteral("--input"), QStringLiteral("stdout"),
            QStringLiteral("--lan-port"), QString::number(port) }));
        // Waits for the listener, so a test body can connect a phone straight away.
        ASSERT_TRUE(tessory.waitForError(QStringLiteral("[LocalWS] 监听就绪 :"))) << tessory.errorText().toStdString();
    }

    QString requestLine(const QString& phone, const QString& address = QStringLiteral("127.0.0.1")) const
    {
        // Gives the exact line the program prints, so a change of wording there must be made here
        // too. Both values go in with one arg() call, so a percent sign in a phone's name is not
        // taken for a placeholder.
        return QStringLiteral("[状态] 手机请求: %1 (simulator · Tessory) · 局域网 %2 想在这台电脑上输入文字 · "
                              "允许: tessory --approve-phone · 拒绝: tessory --reject-phone")
            .arg(phone, address);
    }

    QTemporaryDir dir;
    quint16 port = 0;
    // Must stay below dir, whose path its initializer uses: members are built in the order of
    // declaration.
    TessoryHarness tessory { dir.filePath(QStringLiteral("tessory")) };
};

TEST_F(TessoryTrust, ANewPhoneWaitsForTheCommandsOfTheUserWhoRunsIt)
{
    const QString phone = QStringLiteral("小米 13");
    {
        WaitingPhone waiting(port, phone, QStringLiteral("第一句"));
        ASSERT_TRUE(tessory.waitForError(requestLine(phone))) << tessory.errorText().toStdString();
        EXPECT_TRUE(tessory.outputBytes().isEmpty()) << "nothing is typed before the yes";
        EXPECT_TRUE(waiting.running()) << "nor answered";

        const CommandRun listed = command({ QStringLiteral("--list-phones") });
        EXPECT_EQ(listed.exitCode, 0) << listed.error.toStdString();
        // Compares the beginning only, because the remaining time at the end of the line varies.
        EXPECT_TRUE(listed.output.startsWith(
            QStringLiteral("等待允许  %1 (simulator · Tessory) · 局域网 127.0.0.1 · 1 条文字在等待 · 还剩 ")
                .arg(phone)))
            << listed.output.toStdString();

        const CommandRun approved = command({ QStringLiteral("--approve-phone") });
        EXPECT_EQ(approved.exitCode, 0) << approved.error.toStdString();
        EXPECT_EQ(approved.output,
            QStringLiteral("已允许：%1 (simulator · Tessory) · 局域网 127.0.0.1（已记住这台手机）\n").arg(phone));
        // The typed bytes are compared after the phone has its answer, so the typing is done by
        // then.
        EXPECT_EQ(waiting.finish(), 0) << waiting.output().toStdString();
        EXPECT_TRUE(waiting.output().contains(QStringLiteral("\"status\":\"delivered\"")));
        EXPECT_EQ(tessory.outputBytes(), QStringLiteral("第一句").toUtf8());
    }
    // Nothing left to answer.
    const CommandRun again = command({ QStringLiteral("--approve-phone") });
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_EQ(again.error, QStringLiteral("没有等待允许的手机\n"));
    // The running instance reports the empty answer too, which shows that the command reached it
    // and did not fail on its own.
    EXPECT_TRUE(tessory.waitForError(QStringLiteral("[状态] 手机请求: 没有等待允许的手机")));

    // Allowed once, it types at once from now on.
    EXPECT_TRUE(runPhone({ QStringLiteral("--port"), QString::number(port), QStringLiteral("--name"), phone,
                             QStringLiteral("send"), QStringLiteral("，第二句") })
                    .delivered());
    // The output holds everything typed since the start, so the second text is appended to the
    // first.
    EXPECT_EQ(tessory.outputBytes(), QStringLiteral("第一句，第二句").toUtf8());
    // Its description is weighed before what follows it: a dictation preview right behind it shows, and no request
    // opens for it, not even for a moment.
    EXPECT_EQ(runPhone({ QStringLiteral("--port"), QString::number(port), QStringLiteral("--name"), phone,
                           QStringLiteral("preview"), QStringLiteral("预览") })
                  .exitCode,
        0);
    EXPECT_TRUE(tessory.waitForError(QStringLiteral("[Preview] 输入预览已显示"))) << tessory.errorText().toStdString();
    // Counts over all of standard error since the start. The one line belongs to the first
    // request; a request that opened even briefly for the preview would make it 2.
    EXPECT_EQ(tessory.errorText().count(QStringLiteral("[信任] 新手机请求输入")), 1)
        << tessory.errorText().toStdString();

    // A stranger on another address of the network asks too, and is refused: its text fails, its connection ends.
    {
        // Another loopback address makes this client a different phone on the network, although it
        // reports the same maker and model.
        LanTest::RawClient stranger(port, QHostAddress(QStringLiteral("127.0.0.2")));
        ASSERT_TRUE(stranger.upgrade());
        stranger.write(LanTest::RawClient::clientFrame(WebSocketFrame::Text,
            R"({"type":"device_info","data":{"deviceName":"Stranger","manufacturer":"Tessory","model":"simulator"}})"));
        // In the raw string the \n stays two characters, which the JSON parser turns into a line
        // break: typed into a terminal, the text would run as a command. This is why nothing of it
        // may reach the output.
        stranger.write(LanTest::RawClient::clientFrame(
            WebSocketFrame::Text, R"({"type":"text","messageId":"S-1","data":{"text":"rm -rf ~\n"}})"));
        ASSERT_TRUE(tessory.waitForError(requestLine(QStringLiteral("Stranger"), QStringLiteral("127.0.0.2"))))
            << tessory.errorText().toStdString();
        const CommandRun rejected = command({ QStringLiteral("--reject-phone") });
        EXPECT_EQ(rejected.exitCode, 0) << rejected.error.toStdString();
        // The failed status must be the next frame, so the phone learns the result before its
        // connection ends.
        const std::optional<LanTest::ServerFrame> answer = stranger.nextFrame();
        ASSERT_TRUE(answer);
        EXPECT_TRUE(answer->payload.contains(R"("status":"failed")")) << answer->payload.constData();
        EXPECT_TRUE(stranger.waitClosed());
        EXPECT_TRUE(tessory.waitForError(QStringLiteral("原因 用户拒绝了这台手机")));
    }
    EXPECT_EQ(tessory.outputBytes(), QStringLiteral("第一句，第二句").toUtf8());

    const CommandRun listed = command({ QStringLiteral("--list-phones") });
    EXPECT_EQ(listed.exitCode, 0);
    EXPECT_TRUE(
        listed.output.startsWith(QStringLiteral("已信任  %1 (simulator · Tessory) · 局域网 · 信任于 ").arg(phone)))
        << listed.output.toStdString();
    // One line means one stored phone: the refused one left no entry.
    EXPECT_EQ(listed.output.count(u'\n'), 1);

    // The order matters: an unknown name gives 1, the stored phone is removed with 0, and then
    // --all finds nothing left and gives 1.
    EXPECT_EQ(command({ QStringLiteral("--forget-phone"), QStringLiteral("nobody") }).exitCode, 1);
    EXPECT_EQ(command({ QStringLiteral("--forget-phone"), phone }).exitCode, 0);
    EXPECT_EQ(command({ QStringLiteral("--forget-phone"), QStringLiteral("--all") }).exitCode, 1);
    const CommandRun empty = command({ QStringLiteral("--list-phones") });
    EXPECT_EQ(empty.exitCode, 1);
    EXPECT_TRUE(empty.output.isEmpty());

    // Bad command lines never reach the running instance.
    EXPECT_EQ(command({ QStringLiteral("--approve-phone"), QStringLiteral("--reject-phone") }).exitCode, 2);
    // Status 2 marks a wrong command line, here a missing name, apart from 1 for a valid command
    // with nothing to act on.
    EXPECT_EQ(command({ QStringLiteral("--forget-phone") }).exitCode, 2);
    EXPECT_EQ(tessory.terminate(), 0);
}

TEST_F(TessoryTrust, ListingAndForgettingAlsoWorkWhileTessoryIsNotRunning)
{
    // The phone gives up before anyone answers, hence its nonzero status. Its request outlives it,
    // so the approval that follows still succeeds and stores the phone.
    EXPECT_TRUE(
        runPhone({ QStringLiteral("--port"), QString::number(port), QStringLiteral("--name"), QStringLiteral("Pixel"),
                     QStringLiteral("--timeout"), QStringLiteral("1"), QStringLiteral("send"), QStringLiteral("x") })
            .exitCode
        != 0);
    EXPECT_EQ(command({ QStringLiteral("--approve-phone") }).exitCode, 0);
    EXPECT_EQ(tessory.terminate(), 0);

    // Approving needs a running instance to hold the request, so it now gives 1, while the list
    // and forget commands work from what was stored.
    EXPECT_EQ(command({ QStringLiteral("--approve-phone") }).exitCode, 1);
    const CommandRun listed = command({ QStringLiteral("--list-phones") });
    EXPECT_EQ(listed.exitCode, 0) << listed.error.toStdString();
    EXPECT_TRUE(listed.output.startsWith(QStringLiteral("已信任  Pixel (simulator · Tessory)")))
        << listed.output.toStdString() << listed.error.toStdString();
    EXPECT_EQ(command({ QStringLiteral("--forget-phone"), QStringLiteral("--all") }).exitCode, 0);
    EXPECT_EQ(command({ QStringLiteral("--list-phones") }).exitCode, 1);
}

// Another user of the machine cannot answer for this one: the socket lives in this user's own runtime folder, and
// even a socket another user could reach answers only its owner.
TEST(PhoneCommandChannel, AnswersOnlyItsOwnUser)
{
    // Switching to another user id takes root.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to play another user";
    // Below /tmp: every user can reach it, unlike the test's own temporary folder.
    QTemporaryDir open(QStringLiteral("/tmp/tessory-channel-XXXXXX"));
    // Connecting takes search permission on the folder and write permission on the socket, so both
    // get this mask. File permissions are then meant to be no obstacle, and the refusal has to
    // come from the server.
    const auto everyone = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
        | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    ASSERT_TRUE(QFile::setPermissions(open.path(), everyone));
    QTemporaryDir home;
    // The trust object gets pointers to these three and the server a reference to it, so they are
    // declared in this order and destroyed in reverse.
    FakeClock clock;
    AppConfig config(home.filePath(QStringLiteral("config.json")), home.filePath(QStringLiteral("defaults.json")));
    RecordingNotificationCenter notifications;
    PhoneTrust trust(PhoneTrust::Services { &clock, &config, &notifications, nullptr, QString() });
    PhoneCommandServer server(trust);
    // The file name must be the one the command looks for under XDG_RUNTIME_DIR, which runAs()
    // points at this folder.
    const QString path = QDir(open.path()).filePath(QStringLiteral("ltd.olvane.Tessory.control"));
    ASSERT_TRUE(server.listen(path));
    // As if the folder and the socket had been left open to everyone.
    ASSERT_TRUE(QFile::setPermissions(path, everyone));

    const auto runAs = [&](uid_t uid) {
        return command({ QStringLiteral("--approve-phone") }, [&open, uid](QProcess& process) {
            QProcessEnvironment env = TessoryHarness::environment();
            env.insert(QStringLiteral("XDG_RUNTIME_DIR"), open.path());
            process.setProcessEnvironment(env);
            // Runs in the child before the program is loaded, so the test itself stays root. The
            // group changes first, because setgid() would fail once root is given up. If either
            // call fails the child ends at once, so the command can't run as root by mistake.
            process.setChildProcessModifier([uid] {
                if (uid != 0 && (::setgid(uid) != 0 || ::setuid(uid) != 0))
                    ::_exit(99);
            });
        });
    };
    const CommandRun own = runAs(0);
    // No phone is waiting, so the owner gets 1 as well. The message proves that the server
    // answered.
    EXPECT_EQ(own.exitCode, 1);
    EXPECT_EQ(own.error, QStringLiteral("没有等待允许的手机\n"));
    const CommandRun stranger = runAs(65534);
    // The status is the same as the owner's, so the error text is what tells the two apart: this
    // user gets no answer at all.
    EXPECT_EQ(stranger.exitCode, 1) << stranger.error.toStdString();
    EXPECT_TRUE(stranger.error.contains(QStringLiteral("没有回答"))) << stranger.error.toStdString();
}

} // namespace
