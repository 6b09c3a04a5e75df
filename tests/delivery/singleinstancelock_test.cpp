#include "delivery/singleinstancelock.h"

#include <QFile>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs acquireSingleInstanceLock in a forked child and returns its answer; the child exits at once.
bool acquiredByAnotherProcess()
{
    const pid_t child = ::fork();
    if (child == 0) {
        // Record locks are not inherited: forget the parent's descriptor (closing it leaves the parent's lock).
        releaseSingleInstanceLock();
        ::_exit(acquireSingleInstanceLock() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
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
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    ASSERT_EQ(answer, 'y');
    EXPECT_EQ(singleInstanceLockHolder(), holder);
    EXPECT_FALSE(acquireSingleInstanceLock());

    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    EXPECT_EQ(singleInstanceLockHolder(), 0);
    EXPECT_TRUE(acquireSingleInstanceLock());
    releaseSingleInstanceLock();
    ::close(ready[0]);
    ::close(ready[1]);
}

} // namespace
