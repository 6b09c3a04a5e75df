// The client's clock-driven work: the reconnect schedule and the heartbeat loop, both on the relay thread.
#include "net/relay/cloudrelayclient.h"

#include "config/appconfig.h"
#include "diagnostics/log.h"
#include "net/relay/relayheartbeatloop.h"
#include "net/relay/relaymessages.h"
#include "platform/clock.h"

// Keeps at most one reconnect pending per run: m_reconnectScheduled is set here and cleared when
// the timer fires or by stop.
void CloudRelayClient::scheduleReconnect()
{
    int attempt = 0;
    quint64 generation = 0;
    {
        QMutexLocker lock(&m_lock);
        if (!cloudEnabled() || !m_shouldRun || m_reconnectScheduled)
            return;
        // Counted before the limit is tested, so attempts 1 to 10 get a timer and an eleventh
        // returns without one. The ten waits add up to 2 + 4 + 8 + 16 + 6 × 32 = 222 s. Only start
        // and a successful opening reset the count.
        attempt = ++m_reconnectAttempts;
        if (attempt > maxAttempts)
            return;
        m_reconnectScheduled = true;
        generation = m_generation;
    }
    const qint64 delayMs = reconnectDelayMs(attempt);
    Log(QStringLiteral("[Relay] %1s 后重连 (%2)").arg(double(delayMs) / 1000.0, 0, 'f', 1).arg(attempt));
    const quint64 timerId = ++m_nextId;
    auto timer = m_clock.createTimer(m_worker, [this, timerId, generation] { onReconnectTimer(timerId, generation); });
    timer->start(delayMs);
    m_reconnectTimers[timerId] = std::move(timer);
}

void CloudRelayClient::onReconnectTimer(quint64 timerId, quint64 generation)
{
    // The timer is released after its callback has returned.
    QMetaObject::invokeMethod(
        m_worker, [this, timerId] { m_reconnectTimers.erase(timerId); }, Qt::QueuedConnection);
    {
        QMutexLocker lock(&m_lock);
        // An outdated timer leaves before touching m_reconnectScheduled, which may by now belong
        // to a timer of the next run.
        if (m_generation != generation)
            return;
        m_reconnectScheduled = false;
        if (!m_shouldRun || !cloudEnabled())
            return;
    }
    // The generation is passed on because a stop may still come between the unlock above and the
    // check in connectRelay.
    connectRelay(generation);
}

// The token is shared by m_heartbeat, the loop and pending send completions, so whichever thread
// cancels can reach it, while the loop and its timer stay on the relay thread.
void CloudRelayClient::startHeartbeat(quint64 taskId)
{
    auto token = std::make_shared<HeartbeatToken>();
    token->loopId = ++m_nextId;
    std::shared_ptr<HeartbeatToken> previous;
    {
        QMutexLocker lock(&m_lock);
        if (!cloudEnabled() || !m_shouldRun || m_task != taskId)
            return;
        previous = std::exchange(m_heartbeat, token);
    }
    auto loop = std::make_unique<HeartbeatLoop>();
    loop->token = token;
    loop->taskId = taskId;
    const quint64 loopId = token->loopId;
    // The callback holds just the id, so a tick for an erased loop finds nothing instead of a
    // dangling pointer.
    loop->timer = m_clock.createTimer(m_worker, [this, loopId] { onHeartbeatTick(loopId); });
    loop->timer->start(heartbeatIntervalMs);
    m_heartbeatLoops[loopId] = std::move(loop);
    cancelHeartbeat(previous);
}

void CloudRelayClient::cancelHeartbeat(const std::shared_ptr<HeartbeatToken>& token)
{
    if (!token)
        return;
    // Takes effect at once, whereas the erase is only queued; a tick or completion in between sees
    // the flag and stops.
    token->cancelled = true;
    const quint64 loopId = token->loopId;
    // Released later: a loop may be cancelled from inside its own tick.
    QMetaObject::invokeMethod(
        m_worker, [this, loopId] { m_heartbeatLoops.erase(loopId); }, Qt::QueuedConnection);
}

void CloudRelayClient::onHeartbeatTick(quint64 loopId)
{
    const auto it = m_heartbeatLoops.find(loopId);
    if (it == m_heartbeatLoops.end() || it->second->token->cancelled)
        return;
    // Copied out of the loop, because the completion may run after the loop has been erased.
    const std::shared_ptr<HeartbeatToken> token = it->second->token;
    const quint64 taskId = it->second->taskId;
    QString deviceId;
    {
        QMutexLocker lock(&m_lock);
        if (!cloudEnabled() || !m_shouldRun || m_task != taskId)
            return;
        deviceId = m_deviceIdStored;
    }
    // The timer is started again from a successful completion, so the 30 s count from there: a
    // send that takes 2 s puts the next beat 32 s after this one.
    send(taskId, RelayMessages::heartbeat(m_clock.wallMs(), deviceId),
        [this, token, taskId](const std::optional<QString>& error) {
            if (token->cancelled)
                return;
            if (error) {
                Log(QStringLiteral("[Relay] 心跳失败 ") + *error);
                // Also cancels this heartbeat, so the timer is not started again; the next opened
                // connection starts its own.
                handleFailure(taskId);
                return;
            }
            const auto loop = m_heartbeatLoops.find(token->loopId);
            if (loop != m_heartbeatLoops.end())
                loop->second->timer->start(heartbeatIntervalMs);
        });
}
