#pragma once

#include "platform/clock.h"

#include <QMutex>

#include <map>
#include <memory>

// A clock that moves only when a test advances it. Due timers fire in time order, each on its context's thread
// (directly when that is the calling thread, otherwise blocking until the callback has run there). Timers may
// outlive the clock, as a coroutine resumed after its test ended may destroy one late; they then do nothing.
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
    struct State {
        QMutex mutex;
        qint64 wallMs;
        qint64 uptimeMs;
        quint64 nextSerial = 1;
        // Active timers by id.
        std::map<quint64, Timer*> timers;
    };

    std::shared_ptr<State> m_state;
};
