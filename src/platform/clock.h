#pragma once

#include <QtGlobal>

#include <functional>
#include <memory>

class QObject;

// A timer created by a Clock. It calls back on its context object's thread and never after it is destroyed.
class ClockTimer {
public:
    virtual ~ClockTimer() = default;
    // (Re)starts the timer; a repeating timer fires every intervalMs until stopped.
    virtual void start(qint64 intervalMs, bool repeating = false) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
};

// All time the services read goes through a Clock, so tests can run minutes of timeouts in milliseconds.
class Clock {
public:
    virtual ~Clock() = default;

    // Wall-clock time in milliseconds since the Unix epoch.
    virtual qint64 wallMs() const = 0;
    // Monotonic time in milliseconds; it never jumps when the wall clock is changed.
    virtual qint64 uptimeMs() const = 0;
    double uptimeSeconds() const { return double(uptimeMs()) / 1000.0; }

    // The timer belongs to context's thread and must be started, stopped and destroyed there.
    virtual std::unique_ptr<ClockTimer> createTimer(QObject* context, std::function<void()> callback) = 0;

    // The process-wide real clock.
    static Clock& system();
};
