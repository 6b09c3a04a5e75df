#pragma once

#include <QObject>
#include <qcoro/qcorotask.h>

#include <memory>

class Clock;
class ClockTimer;

// A wait on the injectable clock that can be ended early. Awaiting it yields true when the full time passed
// and false when wake() ended it first. One wait at a time; callers re-check their generation afterwards.
class CancellableWait : public QObject {
    Q_OBJECT
public:
    explicit CancellableWait(Clock& clock, QObject* parent = nullptr);
    ~CancellableWait() override;

    QCoro::Task<bool> wait(qint64 ms);
    void wake();
    bool isWaiting() const { return m_waiting; }

Q_SIGNALS:
    void finished(bool elapsed);

private:
    void finish(bool elapsed);

    std::unique_ptr<ClockTimer> m_timer;
    bool m_waiting = false;
};
