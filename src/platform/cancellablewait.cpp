/*
 * Both ends of a wait meet in finish(): the timer passes true, wake() false, and whichever comes
 * second finds m_waiting cleared and does nothing.
 */
#include "platform/cancellablewait.h"

#include "platform/clock.h"

#include <qcoro/qcorosignal.h>

CancellableWait::CancellableWait(Clock& clock, QObject* parent)
    : QObject(parent)
    , m_timer(clock.createTimer(this, [this] { finish(true); }))
{
}

CancellableWait::~CancellableWait() = default;

QCoro::Task<bool> CancellableWait::wait(qint64 ms)
{
    m_waiting = true;
    m_timer->start(ms);
    const bool elapsed = co_await qCoro(this, &CancellableWait::finished);
    co_return elapsed;
}

void CancellableWait::wake() { finish(false); }

void CancellableWait::finish(bool elapsed)
{
    if (!m_waiting)
        return;
    // Cleared before the signal, because the resumed coroutine may start the next wait at once.
    m_waiting = false;
    m_timer->stop();
    Q_EMIT finished(elapsed);
}
