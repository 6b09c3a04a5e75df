/*
 * Keeps wall time, uptime and the active timers in one State behind a mutex, and moves time only
 * in advance(). Starting a timer registers it in the State's map, and stopping or destroying it
 * removes it; advance() repeatedly picks the earliest due timer, sets the clock to its due time
 * and runs its callback. Timers hold the State weakly, so they become inert once the clock is
 * gone.
 */
#include "platform/fake/fakeclock.h"

#include <QMetaObject>
#include <QPointer>
#include <QThread>

class FakeClock::Timer final : public ClockTimer {
public:
    Timer(const std::shared_ptr<State>& state, quint64 id, QObject* context, std::function<void()> callback)
        : state(state)
        , id(id)
        , context(context)
        , callback(std::move(callback))
    {
    }
    ~Timer() override { stop(); }

    void start(qint64 intervalMs, bool repeating) override
    {
        const std::shared_ptr<State> s = state.lock();
        if (!s)
            return;
        QMutexLocker lock(&s->mutex);
        interval = qMax<qint64>(0, intervalMs);
        this->repeating = repeating;
        due = s->uptimeMs + interval;
        // A fresh serial keeps a restarted timer behind timers already due at the same moment.
        order = s->nextSerial++;
        s->timers[id] = this;
    }
    void stop() override
    {
        if (const std::shared_ptr<State> s = state.lock()) {
            QMutexLocker lock(&s->mutex);
            s->timers.erase(id);
        }
    }
    bool isActive() const override
    {
        const std::shared_ptr<State> s = state.lock();
        if (!s)
            return false;
        QMutexLocker lock(&s->mutex);
        return s->timers.count(id) != 0;
    }

    const std::weak_ptr<State> state;
    const quint64 id;
    QPointer<QObject> context;
    std::function<void()> callback;
    qint64 interval = 0;
    qint64 due = 0;
    quint64 order = 0;
    bool repeating = false;
};

FakeClock::FakeClock(qint64 wallMs, qint64 uptimeMs)
    : m_state(std::make_shared<State>())
{
    m_state->wallMs = wallMs;
    m_state->uptimeMs = uptimeMs;
}

FakeClock::~FakeClock() = default;

qint64 FakeClock::wallMs() const
{
    QMutexLocker lock(&m_state->mutex);
    return m_state->wallMs;
}

qint64 FakeClock::uptimeMs() const
{
    QMutexLocker lock(&m_state->mutex);
    return m_state->uptimeMs;
}

// Shifts wall time alone; due times are kept in uptime, so no timer fires earlier or later for it.
void FakeClock::setWallMs(qint64 ms)
{
    QMutexLocker lock(&m_state->mutex);
    m_state->wallMs = ms;
}

int FakeClock::activeTimerCount() const
{
    QMutexLocker lock(&m_state->mutex);
    return int(m_state->timers.size());
}

std::unique_ptr<ClockTimer> FakeClock::createTimer(QObject* context, std::function<void()> callback)
{
    QMutexLocker lock(&m_state->mutex);
    return std::make_unique<Timer>(m_state, m_state->nextSerial++, context, std::move(callback));
}

void FakeClock::advance(qint64 ms)
{
    State& s = *m_state;
    qint64 target;
    {
        QMutexLocker lock(&s.mutex);
        // Fixed before any callback runs, so a timer started by a callback also fires in this call
        // if it falls due by then.
        target = s.uptimeMs + qMax<qint64>(0, ms);
    }
    for (;;) {
        QPointer<QObject> context;
        std::function<void()> callback;
        {
            QMutexLocker lock(&s.mutex);
            Timer* next = nullptr;
            for (auto& [id, timer] : s.timers) {
                if (timer->due <= target
                    && (!next || timer->due < next->due || (timer->due == next->due && timer->order < next->order)))
                    next = timer;
            }
            if (!next) {
                s.wallMs += target - s.uptimeMs;
                s.uptimeMs = target;
                return;
            }
            s.wallMs += next->due - s.uptimeMs;
            s.uptimeMs = next->due;
            // A repeating timer of 100 ms started at uptime 0 fires at 100 and 200 during
            // advance(250), which ends at 250. An interval of 0 fires once even when repeating,
            // since it would otherwise never let the loop end.
            if (next->repeating && next->interval > 0) {
                next->due += next->interval;
                next->order = s.nextSerial++;
            } else {
                s.timers.erase(next->id);
            }
            // Copied so the callback runs with the mutex released: it may read the clock or start,
            // stop or destroy timers, all of which lock the same non-recursive mutex.
            context = next->context;
            callback = next->callback;
        }
        // The context was destroyed; its timer has been used up or rescheduled without a call.
        if (!context)
            continue;
        if (context->thread() == QThread::currentThread())
            callback();
        else
            QMetaObject::invokeMethod(context.data(), callback, Qt::BlockingQueuedConnection);
    }
}
