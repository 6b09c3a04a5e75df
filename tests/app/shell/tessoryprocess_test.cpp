#include "delivery/singleinstancelock.h"
#include "support/testsupport.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <csignal>

namespace {

// Runs the real tessory binary headless with no display, on a port of its own.
class TessoryProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        environment = env;
    }

    std::unique_ptr<QProcess> launch(const QStringList& args)
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(environment);
        process->start(TestSupport::buildPath(QStringLiteral("src/app/shell/tessory")), args);
        EXPECT_TRUE(process->waitForStarted(10000));
        return process;
    }

    QStringList headlessArgs() const
    {
        return { QStringLiteral("--headless"), QStringLiteral("--input"), QStringLiteral("none"),
            QStringLiteral("--lan-port"), QString::number(TestSupport::freeTcpPort()) };
    }

    // The running instance holds the lock once it is up.
    static bool holdsLock(const QProcess& process)
    {
        return TestSupport::waitUntil([&] { return singleInstanceLockHolder() == process.processId(); });
    }

    static void stop(QProcess& process)
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.kill();
        process.waitForFinished(5000);
    }

    QProcessEnvironment environment;
};

TEST_F(TessoryProcess, UsageErrorsExitWithStatusTwo)
{
    const QStringList bad[]
        = { { QStringLiteral("--nonsense") }, { QStringLiteral("--lan-port"), QStringLiteral("http") },
              { QStringLiteral("--input"), QStringLiteral("telepathy") } };
    for (const QStringList& args : bad) {
        auto process = launch(args);
        ASSERT_TRUE(process->waitForFinished(10000));
        EXPECT_EQ(process->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process->exitCode(), 2) << args.join(u' ').toStdString();
        EXPECT_FALSE(process->readAllStandardError().isEmpty());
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
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_EQ(first->state(), QProcess::Running);
    EXPECT_EQ(singleInstanceLockHolder(), first->processId());

    ::kill(pid_t(first->processId()), SIGKILL);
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

TEST_F(TessoryProcess, WithoutADisplayItFallsBackToTheTerminalFace)
{
    auto process = launch({ QStringLiteral("--input"), QStringLiteral("none"), QStringLiteral("--lan-port"),
        QString::number(TestSupport::freeTcpPort()) });
    ASSERT_TRUE(holdsLock(*process));
    ::kill(pid_t(process->processId()), SIGINT);
    ASSERT_TRUE(process->waitForFinished(10000));
    EXPECT_EQ(process->exitCode(), 0);
    EXPECT_TRUE(QString::fromUtf8(process->readAllStandardError()).contains(QStringLiteral("以终端界面运行")));
    stop(*process);
}

} // namespace
