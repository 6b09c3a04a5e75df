#include "platform/fake/fakeclock.h"

#include <QMetaObject>
#include <QPointer>
#include <QThread>

class FakeClock::Timer final : public ClockTimer {
public:
    Timer(FakeClock& clock, quint64 id, QObject* context, std::function<void()> callback)
        : clock(clock)
        , id(id)
        , context(context)
        , callback(std::move(callback))
    {
    }
    ~Timer() override { stop(); }

    void start(qint64 intervalMs, bool repeating) override
    {
        QMutexLocker lock(&clock.m_mutex);
        interval = qMax<qint64>(0, intervalMs);
        this->repeating = repeating;
        due = clock.m_uptimeMs + interval;
        // A fresh serial keeps a restarted timer behind timers already due at the same moment.
        order = clock.m_nextTimerId++;
        clock.m_timers[id] = this;
    }
    void stop() override
    {
        QMutexLocker lock(&clock.m_mutex);
        clock.m_timers.erase(id);
    }
    bool isActive() const override
    {
        QMutexLocker lock(&clock.m_mutex);
        return clock.m_timers.count(id) != 0;
    }

    FakeClock& clock;
    const quint64 id;
    QPointer<QObject> context;
    std::function<void()> callback;
    qint64 interval = 0;
    qint64 due = 0;
    quint64 order = 0;
    bool repeating = false;
};

FakeClock::FakeClock(qint64 wallMs, qint64 uptimeMs)
    : m_wallMs(wallMs)
    , m_uptimeMs(uptimeMs)
{
}

FakeClock::~FakeClock() = default;

qint64 FakeClock::wallMs() const
{
    QMutexLocker lock(&m_mutex);
    return m_wallMs;
}

qint64 FakeClock::uptimeMs() const
{
    QMutexLocker lock(&m_mutex);
    return m_uptimeMs;
}

void FakeClock::setWallMs(qint64 ms)
{
    QMutexLocker lock(&m_mutex);
    m_wallMs = ms;
}

int FakeClock::activeTimerCount() const
{
    QMutexLocker lock(&m_mutex);
    return int(m_timers.size());
}

std::unique_ptr<ClockTimer> FakeClock::createTimer(QObject* context, std::function<void()> callback)
{
    QMutexLocker lock(&m_mutex);
    return std::make_unique<Timer>(*this, m_nextTimerId++, context, std::move(callback));
}

void FakeClock::advance(qint64 ms)
{
    qint64 target;
    {
        QMutexLocker lock(&m_mutex);
        target = m_uptimeMs + qMax<qint64>(0, ms);
    }
    for (;;) {
        QPointer<QObject> context;
        std::function<void()> callback;
        {
            QMutexLocker lock(&m_mutex);
            Timer* next = nullptr;
            for (auto& [id, timer] : m_timers) {
                if (timer->due <= target
                    && (!next || timer->due < next->due || (timer->due == next->due && timer->order < next->order)))
                    next = timer;
            }
            if (!next) {
                m_wallMs += target - m_uptimeMs;
                m_uptimeMs = target;
                return;
            }
            m_wallMs += next->due - m_uptimeMs;
            m_uptimeMs = next->due;
            if (next->repeating && next->interval > 0) {
                next->due += next->interval;
                next->order = m_nextTimerId++;
            } else {
                m_timers.erase(next->id);
            }
            context = next->context;
            callback = next->callback;
        }
        if (!context)
            continue;
        if (context->thread() == QThread::currentThread())
            callback();
        else
            QMetaObject::invokeMethod(context.data(), callback, Qt::BlockingQueuedConnection);
    }
}
