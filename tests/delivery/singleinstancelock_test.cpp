/*
 * Checks that one process at a time can hold the single-instance lock, with forked children as the
 * rivals because a second acquire within the same process succeeds. Some children try the lock and
 * answer through their exit status; others take it, send one byte through a pipe and sleep until
 * killed. Each test releases what the parent acquired, so the next one can start from a free lock.
 */
#include "config/paths.h"
#include "delivery/singleinstancelock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <optional>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs acquireSingleInstanceLock in a forked child and returns its answer; the child exits at once. The child may
// see another runtime folder, or none (an empty value unsets XDG_RUNTIME_DIR).
bool acquiredByAnotherProcess(const std::optional<QByteArray>& runtimeDirectory = std::nullopt)
{
    const pid_t child = ::fork();
    if (child == 0) {
        // Record locks are not inherited: forget the parent's descriptor (closing it leaves the parent's lock).
        releaseSingleInstanceLock();
        // Without a value the child keeps the inherited variable. The changes happen after the
        // fork, so the parent's environment stays as it was.
        if (runtimeDirectory && runtimeDirectory->isEmpty())
            ::unsetenv("XDG_RUNTIME_DIR");
        else if (runtimeDirectory)
            ::setenv("XDG_RUNTIME_DIR", runtimeDirectory->constData(), 1);
        ::_exit(acquireSingleInstanceLock() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child that dies from a signal counts as not having acquired the lock.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(SingleInstanceLock, ExcludesOtherProcessesUntilReleased)
{
    EXPECT_EQ(singleInstanceLockHolder(), 0);
    ASSERT_TRUE(acquireSingleInstanceLock());
    EXPECT_TRUE(acquireSingleInstanceLock()); // again: harmless
    EXPECT_TRUE(QFile::exists(singleInstanceLockPath()));
    EXPECT_TRUE(singleInstanceLockPath().startsWith(qEnvironmentVariable("XDG_RUNTIME_DIR")));
    EXPECT_FALSE(acquiredByAnotherProcess());

    releaseSingleInstanceLock();
    // The lock file outlives the release, so its existence doesn't show that the lock is held.
    EXPECT_TRUE(QFile::exists(singleInstanceLockPath()));
    EXPECT_TRUE(acquiredByAnotherProcess());
    EXPECT_TRUE(acquireSingleInstanceLock());
    releaseSingleInstanceLock();
}

TEST(SingleInstanceLock, NamesTheHolderAndFreesItWhenTheHolderDies)
{
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        const char ok = acquireSingleInstanceLock() ? 'y' : 'n';
        [[maybe_unused]] auto written = ::write(ready[1], &ok, 1);
        ::pause();
        ::_exit(0);
    }
    char answer = 0;
    // Blocks until the child has tried the lock; without this the holder check could run too
    // early.
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    ASSERT_EQ(answer, 'y');
    EXPECT_EQ(singleInstanceLockHolder(), holder);
    EXPECT_FALSE(acquireSingleInstanceLock());

    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    // The child was killed without calling release; waiting for it first ensures that its exit has
    // already dropped the lock.
    EXPECT_EQ(singleInstanceLockHolder(), 0);
    EXPECT_TRUE(acquireSingleInstanceLock());
    releaseSingleInstanceLock();
    ::close(ready[0]);
    ::close(ready[1]);
}

TEST(SingleInstanceLock, OneJournalHasOneInstanceWhateverTheRuntimeFolder)
{
    const QString otherRuntime = qEnvironmentVariable("TMPDIR") + QStringLiteral("/other-runtime");
    ASSERT_TRUE(QDir().mkpath(otherRuntime));
    const std::optional<QByteArray> runtimes[] = { std::nullopt, otherRuntime.toLocal8Bit(), QByteArray() };

    ASSERT_TRUE(acquireSingleInstanceLock());
    EXPECT_TRUE(QFile::exists(journalLockPath()));
    EXPECT_EQ(QFileInfo(journalLockPath()).absolutePath(), QFileInfo(Paths::receiptsFile()).absolutePath());
    // The parent's runtime folder is hidden from the second and third child, so only a lock that
    // doesn't depend on that folder can refuse them.
    for (const auto& runtime : runtimes)
        EXPECT_FALSE(acquiredByAnotherProcess(runtime)) << runtime.value_or("(same)").constData();

    releaseSingleInstanceLock();
    for (const auto& runtime : runtimes)
        EXPECT_TRUE(acquiredByAnotherProcess(runtime)) << runtime.value_or("(same)").constData();
}

TEST(SingleInstanceLock, TheJournalLockAloneNamesTheHolder)
{
    // A file where the private runtime folder would be: the holder has no safe runtime folder at all.
    const QString tmp = qEnvironmentVariable("TMPDIR") + QStringLiteral("/no-runtime");
    ASSERT_TRUE(QDir().mkpath(tmp));
    // The name ends in the effective user id: for uid 1000 the file is no-runtime/tessory-1000,
    // and a folder of that name can't be created while it exists.
    QFile blocker(tmp + QStringLiteral("/tessory-%1").arg(::geteuid()));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        ::unsetenv("XDG_RUNTIME_DIR");
        ::setenv("TMPDIR", tmp.toLocal8Bit().constData(), 1);
        const char ok = acquireSingleInstanceLock() ? 'y' : 'n';
        [[maybe_unused]] auto written = ::write(ready[1], &ok, 1);
        ::pause();
        ::_exit(0);
    }
    char answer = 0;
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    EXPECT_EQ(answer, 'y');
    // The parent still looks in its own runtime folder, where this child locked nothing, so the
    // pid has to come from the journal lock.
    EXPECT_EQ(singleInstanceLockHolder(), holder);
    EXPECT_FALSE(acquireSingleInstanceLock());
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    EXPECT_TRUE(acquireSingleInstanceLock());
    releaseSingleInstanceLock();
    ::close(ready[0]);
    ::close(ready[1]);
}

} // namespace
