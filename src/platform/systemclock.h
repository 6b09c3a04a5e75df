/*
 * The real clock: wall time jumps when the system's date is changed, uptime counts on from
 * construction.
 */
#pragma once

#include "platform/clock.h"

#include <QElapsedTimer>

class SystemClock final : public Clock {
public:
    SystemClock();
    qint64 wallMs() const override;
    qint64 uptimeMs() const override;
    std::unique_ptr<ClockTimer> createTimer(QObject* context, std::function<void()> callback) override;

private:
    QElapsedTimer m_monotonic;
};
