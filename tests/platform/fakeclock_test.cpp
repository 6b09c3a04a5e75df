/*
 * Tests a clock that is moved by hand, the timers it hands out and the cancellable wait built on
 * it. Each test moves time with advance() and then looks at what ran, so exact instants can be
 * checked without sleeping.
 */
#include "platform/cancellablewait.h"
#include "platform/fake/fakeclock.h"
#include "support/testsupport.h"

#include <QThread>

#include <gtest/gtest.h>

namespace {

TEST(FakeClock, FiresDueTimersInTimeOrderAndRepeats)
{
    FakeClock clock;
    QObject context;
    QStringList fired;
    auto once = clock.createTimer(&context, [&] { fired << QStringLiteral("once@%1").arg(clock.uptimeMs()); });
    auto every = clock.createTimer(&context, [&] { fired << QStringLiteral("every@%1").arg(clock.uptimeMs()); });
    const qint64 t0 = clock.uptimeMs();
    once->start(5000);
    every->start(2000, true);

    // This stops 1 ms short of the repeating timer's fourth turn at 7000. The callbacks must read
    // their own due times, 2000, 4000, 5000 and 6000 after t0, and not the time at which advance()
    // ends.
    clock.advance(6999);
    EXPECT_EQ(fired,
        QStringList({ QStringLiteral("every@%1").arg(t0 + 2000), QStringLiteral("every@%1").arg(t0 + 4000),
            QStringLiteral("once@%1").arg(t0 + 5000), QStringLiteral("every@%1").arg(t0 + 6000) }));
    EXPECT_EQ(clock.uptimeMs(), t0 + 6999);
    EXPECT_FALSE(once->isActive());
    EXPECT_TRUE(every->isActive());

    every->stop();
    clock.advance(10000);
    EXPECT_EQ(fired.size(), 4);
}

TEST(FakeClock, TimerDestroyedOrRestartedInsideACallbackIsHonoured)
{
    FakeClock clock;
    QObject context;
    int restarts = 0;
    std::unique_ptr<ClockTimer> timer;
    timer = clock.createTimer(&context, [&] {
        // The callback starts its own timer again twice, so one advance() must pick up timers
        // started while it runs: they fire after 1000, 2000 and 3000 ms, and the third call leaves
        // the timer idle.
        if (++restarts < 3)
            timer->start(1000);
    });
    timer->start(1000);
    clock.advance(10000);
    EXPECT_EQ(restarts, 3);

    int calls = 0;
    std::unique_ptr<ClockTimer> doomed = clock.createTimer(&context, [&] { ++calls; });
    doomed->start(100);
    doomed.reset();
    clock.advance(1000);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(clock.activeTimerCount(), 0);
}

TEST(FakeClock, ATimerThatOutlivesItsClockDoesNothing)
{
    QObject context;
    std::unique_ptr<ClockTimer> timer;
    {
        FakeClock clock;
        timer = clock.createTimer(&context, [] { });
        timer->start(100);
    }
    // The clock is gone since the brace above, so the timer must answer, start, stop and be
    // destroyed without touching it.
    EXPECT_FALSE(timer->isActive());
    timer->start(100);
    timer->stop();
    timer.reset();
}

TEST(FakeClock, CallsBackOnTheContextsThread)
{
    FakeClock clock;
    QThread worker;
    worker.start();
    QObject context;
    context.moveToThread(&worker);
    QThread* firedOn = nullptr;
    std::unique_ptr<ClockTimer> timer;
    // The timer is made and started on the worker. The blocking call makes sure that it exists
    // before the clock advances.
    QMetaObject::invokeMethod(
        &context, [&] { timer = clock.createTimer(&context, [&] { firedOn = QThread::currentThread(); }); timer->start(30000); },
        Qt::BlockingQueuedConnection);
    // The callback must have finished on the worker when advance() returns, as firedOn is read
    // next with no other wait.
    clock.advance(30000);
    EXPECT_EQ(firedOn, &worker);
    // This has to come before quit(): without a running event loop on the worker, the blocking
    // call would never return.
    QMetaObject::invokeMethod(&context, [&] { timer.reset(); }, Qt::BlockingQueuedConnection);
    worker.quit();
    worker.wait();
}

// The result stays empty while the wait is pending, then holds true if the time elapsed or false
// if it was woken. Both references must outlive the coroutine.
QCoro::Task<void> awaitInto(CancellableWait& wait, qint64 ms, std::optional<bool>& result)
{
    result = co_await wait.wait(ms);
}

TEST(CancellableWait, ElapsesOnTheClockOrEndsEarlyWhenWoken)
{
    FakeClock clock;
    CancellableWait wait(clock);

    std::optional<bool> elapsed;
    auto first = awaitInto(wait, 50, elapsed);
    clock.advance(49);
    TestSupport::drainEvents();
    EXPECT_FALSE(elapsed.has_value());
    clock.advance(1);
    TestSupport::drainEvents();
    EXPECT_EQ(elapsed, std::optional<bool>(true));

    std::optional<bool> woken;
    auto second = awaitInto(wait, 1000, woken);
    EXPECT_TRUE(wait.isWaiting());
    wait.wake();
    TestSupport::drainEvents();
    EXPECT_EQ(woken, std::optional<bool>(false));
    // This goes past the 1000 ms of the woken wait, whose deadline must not change the result any
    // more.
    clock.advance(5000);
    TestSupport::drainEvents();
    EXPECT_EQ(woken, std::optional<bool>(false));
    EXPECT_FALSE(wait.isWaiting());
}

} // namespace
