#pragma once

#include "platform/clock.h"

#include <QMutex>

#include <map>

// A clock that moves only when a test advances it. Due timers fire in time order, each on its context's thread
// (directly when that is the calling thread, otherwise blocking until the callback has run there).
class FakeClock final : public Clock {
public:
    explicit FakeClock(qint64 wallMs = 1'700'000'000'000, qint64 uptimeMs = 1'000'000);
    ~FakeClock() override;

    qint64 wallMs() const override;
    qint64 uptimeMs() const override;
    std::unique_ptr<ClockTimer> createTimer(QObject* context, std::function<void()> callback) override;

    void advance(qint64 ms);
    void setWallMs(qint64 ms);
    int activeTimerCount() const;

private:
    class Timer;
    friend class Timer;

    mutable QMutex m_mutex;
    qint64 m_wallMs;
    qint64 m_uptimeMs;
    quint64 m_nextTimerId = 1;
    // Active timers by id; the value is the uptime at which each is due.
    std::map<quint64, Timer*> m_timers;
};
