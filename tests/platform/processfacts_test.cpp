// What a window's process is, read from /proc, against processes of the test's own: copies of sleep under other
// names, and one that has loaded a library under the name of KDE Frameworks 5's text editor.
#include "platform/processfacts.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

class ProcessFactsTest : public ::testing::Test {
protected:
    // Runs sleep from a copy named `name`, with `preload` loaded into it when given.
    QProcess* run(const QString& name, const QString& preload = {})
    {
        const QString program = directory.filePath(name);
        if (!QFile::exists(program) && !QFile::copy(QStringLiteral("/bin/sleep"), program))
            return nullptr;
        QFile::setPermissions(program, QFile::ReadOwner | QFile::ExeOwner);
        auto process = std::make_unique<QProcess>();
        if (!preload.isEmpty()) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("LD_PRELOAD"), preload);
            process->setProcessEnvironment(env);
        }
        process->start(program, { QStringLiteral("30") });
        if (!process->waitForStarted())
            return nullptr;
        processes.push_back(std::move(process));
        return processes.back().get();
    }
    void TearDown() override
    {
        for (const auto& process : processes) {
            process->kill();
            process->waitForFinished();
        }
    }

    QTemporaryDir directory;
    std::vector<std::unique_ptr<QProcess>> processes;
};

TEST_F(ProcessFactsTest, NamesTheProgramAProcessRunsWhateverItWasCalled)
{
    QProcess* foot = run(QStringLiteral("foot"));
    ASSERT_NE(foot, nullptr);
    EXPECT_EQ(ProcessFacts::executableName(foot->processId()), QStringLiteral("foot"));
    EXPECT_TRUE(ProcessFacts::executableName(0).isEmpty());
    EXPECT_TRUE(ProcessFacts::executableName(-5).isEmpty());
    // A process that has gone.
    const qint64 gone = foot->processId();
    foot->kill();
    foot->waitForFinished();
    EXPECT_TRUE(ProcessFacts::executableName(gone).isEmpty());
}

TEST_F(ProcessFactsTest, KnowsAProcessThatHasLoadedKdeFrameworks5sTextEditor)
{
    // Any library will do under that name: what counts is what the process has mapped.
    const QString library = directory.filePath(QStringLiteral("libKF5TextEditor.so.5"));
    ASSERT_TRUE(QFile::copy(QStringLiteral("/lib/x86_64-linux-gnu/libm.so.6"), library)
        || QFile::copy(QStringLiteral("/usr/lib/x86_64-linux-gnu/libm.so.6"), library));
    QProcess* editor = run(QStringLiteral("kwrite"), library);
    QProcess* other = run(QStringLiteral("gedit"));
    ASSERT_NE(editor, nullptr);
    ASSERT_NE(other, nullptr);
    EXPECT_TRUE(ProcessFacts::dropsKeysBeyondBmp(editor->processId()));
    EXPECT_FALSE(ProcessFacts::dropsKeysBeyondBmp(other->processId()));
    EXPECT_FALSE(ProcessFacts::dropsKeysBeyondBmp(QCoreApplication::applicationPid()));
    EXPECT_FALSE(ProcessFacts::dropsKeysBeyondBmp(0));
}

} // namespace
