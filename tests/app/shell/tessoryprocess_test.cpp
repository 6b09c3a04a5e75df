/*
 * Starts the tessory binary as a child process and judges it from outside, by exit status,
 * standard error, the holder of the single-instance lock and the files left on disk. Each launch
 * takes the fixture's environment as it stands at that moment, so a test changes the variables
 * first and launches afterwards. Tests that need a running instance wait until the lock names the
 * child's PID or an expected text appears, and only then send a signal or start a rival. Standard
 * error is gathered piece by piece, because each read empties the pipe.
 */
#include "delivery/singleinstancelock.h"
#include "support/testsupport.h"

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <sys/stat.h>

namespace {

// Runs the real tessory binary headless with no display, on a port of its own.
class TessoryProcess : public ::testing::Test {
protected:
    // Both display variables are dropped so that a desktop session running the tests cannot change
    // which face or input the child picks.
    void SetUp() override
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        environment = env;
    }

    // Uses EXPECT because gtest's ASSERT macros return without a value and cannot be used in a
    // function that returns one. A failed start is therefore recorded, yet the caller still gets
    // the process object.
    std::unique_ptr<QProcess> launch(const QStringList& args)
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(environment);
        process->start(TestSupport::buildPath(QStringLiteral("src/app/shell/tessory")), args);
        EXPECT_TRUE(process->waitForStarted(10000));
        return process;
    }

    // Each call picks a port anew, so call it once per launch. Two instances in one test then
    // compete for the lock and not for a port they were both told to use.
    QStringList headlessArgs() const
    {
        return { QStringLiteral("--headless"), QStringLiteral("--input"), QStringLiteral("none"),
            QStringLiteral("--lan-port"), QString::number(TestSupport::freeTcpPort()) };
    }

    // The running instance holds the lock once it is up.
    static bool holdsLock(const QProcess& process)
    {
        // Comparing PIDs, not just asking whether the lock is taken, keeps a leftover instance
        // from passing for this child.
        return TestSupport::waitUntil([&] { return singleInstanceLockHolder() == process.processId(); });
    }

    // Ends the child with SIGKILL, so it gets no chance to clean up. A child that has already
    // exited is left alone, which lets tests call this after their own wait.
    static void stop(QProcess& process)
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.kill();
        process.waitForFinished(5000);
    }

    // Read by launch() at every call; changes affect later children only.
    QProcessEnvironment environment;
};

TEST_F(TessoryProcess, UsageErrorsExitWithStatusTwo)
{
    // One case each for an unknown option, a port that is not a number and an input name that does
    // not exist.
    const QStringList bad[]
        = { { QStringLiteral("--nonsense") }, { QStringLiteral("--lan-port"), QStringLiteral("http") },
              { QStringLiteral("--input"), QStringLiteral("telepathy") } };
    for (const QStringList& args : bad) {
        auto process = launch(args);
        ASSERT_TRUE(process->waitForFinished(10000));
        EXPECT_EQ(process->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process->exitCode(), 2) << args.join(u' ').toStdString();
        EXPECT_FALSE(process->readAllStandardError().isEmpty());
        // Standard output must stay empty even on errors, since with --input stdout it carries the
        // received texts.
        EXPECT_TRUE(process->readAllStandardOutput().isEmpty());
    }

    auto version = launch({ QStringLiteral("--version") });
    ASSERT_TRUE(version->waitForFinished(10000));
    EXPECT_EQ(version->exitCode(), 0);
    EXPECT_TRUE(version->readAllStandardOutput().startsWith("tessory "));
}

TEST_F(TessoryProcess, OneInstanceAtATimeAndSignalsEndItCleanly)
{
    auto first = launch(headlessArgs());
    ASSERT_TRUE(holdsLock(*first));

    auto second = launch(headlessArgs());
    ASSERT_TRUE(second->waitForFinished(10000));
    // Finding another instance is not an error: the newcomer leaves with status 0, and the first
    // keeps both running and holding the lock.
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_EQ(first->state(), QProcess::Running);
    EXPECT_EQ(singleInstanceLockHolder(), first->processId());

    ::kill(pid_t(first->processId()), SIGKILL);
    // SIGKILL cannot be caught, so the first instance had no chance to release anything itself.
    ASSERT_TRUE(first->waitForFinished(10000));

    // The lock file is still there, but the lock died with its holder.
    auto third = launch(headlessArgs());
    ASSERT_TRUE(holdsLock(*third));
    ::kill(pid_t(third->processId()), SIGTERM);
    ASSERT_TRUE(third->waitForFinished(10000));
    EXPECT_EQ(third->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(third->exitCode(), 0);
    stop(*third);
}

TEST_F(TessoryProcess, AnotherRuntimeFolderDoesNotMakeASecondInstance)
{
    auto first = launch(headlessArgs());
    ASSERT_TRUE(holdsLock(*first));

    const QString otherRuntime = qEnvironmentVariable("TMPDIR") + QStringLiteral("/second-session");
    ASSERT_TRUE(QDir().mkpath(otherRuntime));
    const QProcessEnvironment shared = environment;
    // Two rounds: XDG_RUNTIME_DIR pointing to a different folder, then the null string, which
    // stands for the variable being unset.
    for (const QString& runtime : { otherRuntime, QString() }) {
        // Starting from the saved copy keeps one round's change out of the next.
        environment = shared;
        if (runtime.isEmpty())
            environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        else
            environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        auto second = launch(headlessArgs());
        ASSERT_TRUE(second->waitForFinished(10000)) << runtime.toStdString();
        EXPECT_EQ(second->exitCode(), 0);
        EXPECT_TRUE(QString::fromUtf8(second->readAllStandardError()).contains(QStringLiteral("已在运行")));
        stop(*second);
    }
    environment = shared;
    EXPECT_EQ(first->state(), QProcess::Running);
    stop(*first);
}

TEST_F(TessoryProcess, AFreshStartKeepsEverythingItWritesPrivate)
{
    // With a mask of 0 nothing is stripped from creation modes: a file created with 0666 stays
    // 0666 instead of becoming 0644, so private modes have to come from the program itself. The
    // mask belongs to the whole test process and is put back once launch() has seen the child
    // start.
    const mode_t previousMask = ::umask(0); // inherited by the child
    auto process = launch({ QStringLiteral("--headless"), QStringLiteral("--input"), QStringLiteral("stdout"),
        QStringLiteral("--lan-port"), QString::number(TestSupport::freeTcpPort()) });
    ::umask(previousMask);
    QString errors;
    // The pairing code is printed once the relay device id has been stored.
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        errors += QString::fromUtf8(process->readAllStandardError());
        return errors.contains(QStringLiteral("[配对]"));
    }));
    ::kill(pid_t(process->processId()), SIGTERM);
    // The folders are walked only after the child is gone, so nothing appears or vanishes between
    // listing and lstat.
    ASSERT_TRUE(process->waitForFinished(10000));

    int files = 0;
    for (const char* variable : { "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR" }) {
        QDirIterator it(qEnvironmentVariable(variable), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
            QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            struct stat info { };
            // lstat looks at the entry itself, not at what a link points to.
            ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0);
            const mode_t expected = S_ISDIR(info.st_mode) ? 0700 : 0600;
            // The mask 07777 also covers the setuid, setgid and sticky bits, so a directory with
            // mode 02700 would fail although its plain permissions are right.
            EXPECT_EQ(info.st_mode & 07777, expected) << path.toStdString();
            // Adds 1 for a regular file and 0 for anything else; sockets and folders have their
            // modes checked but are not counted. The total keeps the test from passing on empty
            // folders.
            files += S_ISREG(info.st_mode);
        }
    }
    EXPECT_GE(files, 4); // at least defaults, the log and both locks
}

TEST_F(TessoryProcess, HeadlessWithoutADisplaySaysNothingCanBeTypedAndHowToGetTheTexts)
{
    // No --input is given here, so the child has to choose by itself and explain why typing is
    // impossible.
    auto process = launch(
        { QStringLiteral("--headless"), QStringLiteral("--lan-port"), QString::number(TestSupport::freeTcpPort()) });
    QString errors;
    EXPECT_TRUE(TestSupport::waitUntil([&] {
        errors += QString::fromUtf8(process->readAllStandardError());
        return errors.contains(QStringLiteral("[权限] "));
    }));
    EXPECT_TRUE(errors.contains(QStringLiteral("[权限] 此处无法输入文字：没有可用的图形显示（未设置 DISPLAY）。"
                                               "使用 --input stdout 可把收到的文字写到标准输出。")))
        << errors.toStdString();
    stop(*process);
}

// What stands where the settings should be never stops the start: it is named once in the log and in a status line,
// and the pairing code still comes, with one device id.
TEST_F(TessoryProcess, SettingsThatCannotBeWrittenOrReadAreNamedAndTheStartGoesOn)
{
    const QString tmp = qEnvironmentVariable("TMPDIR");
    // Below a regular file nothing can be created, not even by root.
    ASSERT_TRUE(TestSupport::writeFile(tmp + QStringLiteral("/not-a-folder"), "x"));
    // In log and status, %1 stands for the case's configHome and is filled in by the loop below.
    const struct {
        const char* name;
        QString configHome;
        // Puts something in place below the configuration home; empty for nothing.
        std::function<bool(const QString& home)> make;
        QString log;
        QString status;
    } cases[] = {
        { "config folder below a file", tmp + QStringLiteral("/not-a-folder/config"), nullptr,
            QStringLiteral("[App] 无法写入文件夹 %1/ParluneMac"),
            QStringLiteral("[状态] 存储: 无法写入 %1/ParluneMac") },
        { "config.json a FIFO", tmp + QStringLiteral("/fifo"),
            [](const QString& home) {
                // Opening a FIFO for reading normally blocks until a writer comes, so a start that
                // simply opened this path would hang.
                return QDir().mkpath(home + QStringLiteral("/ParluneMac"))
                    && ::mkfifo(QFile::encodeName(home + QStringLiteral("/ParluneMac/config.json")).constData(), 0600)
                    == 0;
            },
            QStringLiteral("[App] 无法读取设置文件 %1/ParluneMac/config.json（不是普通文件（命名管道））"),
            QStringLiteral("[状态] 存储: 无法读取 %1/ParluneMac/config.json（不是普通文件（命名管道））") },
        { "defaults.json a link to /dev/zero", tmp + QStringLiteral("/zero"),
            [](const QString& home) {
                // Reading /dev/zero never reaches an end, so a reader that followed the link and
                // read to the end would not finish.
                return QDir().mkpath(home + QStringLiteral("/Tessory"))
                    && QFile::link(QStringLiteral("/dev/zero"), home + QStringLiteral("/Tessory/defaults.json"));
            },
            QStringLiteral("[App] 无法读取设置文件 %1/Tessory/defaults.json（不是普通文件（设备））"),
            QStringLiteral("[状态] 存储: 无法读取 %1/Tessory/defaults.json（不是普通文件（设备））") },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The first case has a null function, which tests as false; its obstacle was made before
        // the table.
        if (c.make)
            ASSERT_TRUE(c.make(c.configHome));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), c.configHome);
        auto process = launch({ QStringLiteral("--headless"), QStringLiteral("--input"), QStringLiteral("stdout"),
            QStringLiteral("--lan-port"), QString::number(TestSupport::freeTcpPort()) });
        QString errors;
        EXPECT_TRUE(TestSupport::waitUntil([&] {
            errors += QString::fromUtf8(process->readAllStandardError());
            // The search is case-sensitive, so the "[App]" at the head of the expected log lines
            // does not end the wait early.
            return errors.contains(QStringLiteral("APP"));
        })) << errors.toStdString();
        stop(*process);
        // For the FIFO case %1 becomes TMPDIR followed by /fifo. The log line must come exactly
        // once, while the status line may be repeated.
        EXPECT_EQ(errors.count(c.log.arg(c.configHome)), 1) << errors.toStdString();
        EXPECT_TRUE(errors.contains(c.status.arg(c.configHome))) << errors.toStdString();
        EXPECT_EQ(errors.count(QStringLiteral("\"relayDeviceId\"")), 0);
    }
}

TEST_F(TessoryProcess, WithoutADisplayItFallsBackToTheTerminalFace)
{
    // --headless is left out on purpose: the missing display alone must lead to the terminal face.
    auto process = launch({ QStringLiteral("--input"), QStringLiteral("none"), QStringLiteral("--lan-port"),
        QString::number(TestSupport::freeTcpPort()) });
    ASSERT_TRUE(holdsLock(*process));
    ::kill(pid_t(process->processId()), SIGINT);
    ASSERT_TRUE(process->waitForFinished(10000));
    // SIGINT left to its default action would kill the process; status 0 after the signal shows an
    // orderly exit.
    EXPECT_EQ(process->exitCode(), 0);
    EXPECT_TRUE(QString::fromUtf8(process->readAllStandardError()).contains(QStringLiteral("以终端界面运行")));
    stop(*process);
}

} // namespace
