/*
 * Supplies real time behind the Clock interface: the system's date for wall time, an elapsed timer
 * for uptime, and QTimer for callbacks. Clock::system() shares one instance, created on first use.
 */
#include "platform/systemclock.h"

#include <QDateTime>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <limits>

namespace {

class QtClockTimer final : public ClockTimer {
public:
    QtClockTimer(QObject* context, std::function<void()> callback)
        : m_timer(new QTimer(context))
    {
        m_timer->setTimerType(Qt::PreciseTimer);
        // The timer is its own connection context, so the callback's connection ends with it.
        QObject::connect(m_timer, &QTimer::timeout, m_timer, std::move(callback));
    }
    ~QtClockTimer() override { delete m_timer.data(); }

    void start(qint64 intervalMs, bool repeating) override
    {
        if (!m_timer)
            return;
        m_timer->setSingleShot(!repeating);
        // QTimer takes an int of milliseconds: -5 becomes 0, and anything above 2147483647 (about
        // 24.8 days) is cut to that.
        m_timer->start(int(std::clamp<qint64>(intervalMs, 0, std::numeric_limits<int>::max())));
    }
    void stop() override
    {
        if (m_timer)
            m_timer->stop();
    }
    bool isActive() const override { return m_timer && m_timer->isActive(); }

private:
    // The context owns the QTimer too, so it may already be gone when this handle dies.
    QPointer<QTimer> m_timer;
};

} // namespace

// Uptime counts from this construction, not from the machine's start.
SystemClock::SystemClock() { m_monotonic.start(); }

qint64 SystemClock::wallMs() const { return QDateTime::currentMSecsSinceEpoch(); }

qint64 SystemClock::uptimeMs() const { return m_monotonic.elapsed(); }

std::unique_ptr<ClockTimer> SystemClock::createTimer(QObject* context, std::function<void()> callback)
{
    return std::make_unique<QtClockTimer>(context, std::move(callback));
}

Clock& Clock::system()
{
    static SystemClock clock;
    return clock;
}
