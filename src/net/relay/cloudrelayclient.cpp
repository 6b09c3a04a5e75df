/*
 * Keeps one WebSocket connection to the relay going and passes its events from the relay thread to
 * the main thread. start queues connectRelay, which claims m_task, connects the task's signals and
 * resumes it; opening arms the receive loop and starts the heartbeat, and the loop is armed again
 * after a message is handled. Close, error and completion meet in handleFailure, which clears the
 * task and schedules the next attempt. stop raises m_generation, so timers and publications made
 * earlier find themselves outdated. m_lock is not recursive: callbacks and functions that lock it
 * again are called after it is released.
 */
#include "net/relay/cloudrelayclient.h"

#include "config/appconfig.h"
#include "diagnostics/log.h"
#include "net/relay/relayaddress.h"
#include "net/relay/relayheartbeatloop.h"
#include "net/relay/relaymessages.h"
#include "net/relay/websocketrelaytask.h"
#include "platform/clock.h"

#include <QStringDecoder>

CloudRelayClient::CloudRelayClient(QObject* parent)
    : CloudRelayClient(AppConfig::shared(), Clock::system(), WebSocketRelayTask::factory(), parent)
{
}

CloudRelayClient::CloudRelayClient(AppConfig& config, Clock& clock, RelayTaskFactory factory, QObject* parent)
    : QObject(parent)
    , m_config(config)
    , m_clock(clock)
    , m_factory(std::move(factory))
    , m_worker(new QObject)
{
    m_thread.setObjectName(QStringLiteral("relay"));
    // The worker has no parent, as moveToThread demands. It is the context object for queued
    // calls, timers and signal handlers, which is what puts them on the relay thread.
    m_worker->moveToThread(&m_thread);
    m_thread.start();
}

CloudRelayClient::~CloudRelayClient()
{
    // Ends the run first so that nothing reconnects. The cancellations it posts to m_worker run
    // before the blocking call below, as both queue in order. That call would deadlock if the
    // client were destroyed on the relay thread.
    stop();
    // Timers and tasks belong to the relay thread and are torn down there.
    QMetaObject::invokeMethod(
        m_worker,
        [this] {
            m_reconnectTimers.clear();
            m_heartbeatLoops.clear();
            m_tasks.clear();
            delete m_worker;
        },
        Qt::BlockingQueuedConnection);
    m_thread.quit();
    // A QThread must have finished before it is destroyed, and m_thread goes with the other
    // members right after this.
    m_thread.wait();
}

void CloudRelayClient::setLanAddressProvider(LanAddressProvider provider, int lanPort)
{
    // The relay thread copies both values in sendDeviceInfo; one lock keeps provider and port a
    // matching pair.
    QMutexLocker lock(&m_lock);
    m_lanAddressProvider = std::move(provider);
    m_lanPort = lanPort;
}

qint64 CloudRelayClient::reconnectDelayMs(int attempt)
{
    // Attempt 1 gives 1000 << 1 = 2000 ms and attempt 5 gives 32000. The bound holds attempts 6 to
    // 10 at 32000 and lifts an attempt of 0 to 2000.
    return qint64(1000) << qBound(1, attempt, 5);
}

bool CloudRelayClient::cloudEnabled() const
{
    return m_config.cloudEnabled();
}

// Work runs inline on the relay thread and is queued from elsewhere. The caller must not hold
// m_lock, since inline work may take it.
void CloudRelayClient::onWorker(std::function<void()> work)
{
    if (QThread::currentThread() == &m_thread)
        work();
    else
        QMetaObject::invokeMethod(m_worker, std::move(work), Qt::QueuedConnection);
}

// The caller holds m_lock. The test for 0 keeps an id of 0 from matching the "no task" value of
// m_task.
bool CloudRelayClient::isCurrentLocked(quint64 taskId, quint64 generation) const
{
    return m_shouldRun && m_generation == generation && m_task == taskId && taskId != 0;
}

void CloudRelayClient::start(const QString& deviceId)
{
    if (!cloudEnabled()) {
        stop();
        return;
    }
    bool tookEffect = false;
    {
        QMutexLocker lock(&m_lock);
        // The setting is read again because it may have changed since the first look. If
        // m_shouldRun is already set, the earlier start's device id and attempt count stay in
        // force.
        if (cloudEnabled() && !m_shouldRun) {
            m_shouldRun = true;
            m_deviceIdStored = deviceId;
            m_reconnectAttempts = 0;
            tookEffect = true;
        }
    }
    // No generation is passed, so the call serves whichever run is current when it executes. A
    // quick stop and start can leave two such calls queued; the second finds m_task taken and
    // returns.
    if (tookEffect)
        onWorker([this] { connectRelay(std::nullopt); });
}

void CloudRelayClient::stop()
{
    std::shared_ptr<HeartbeatToken> heartbeat;
    quint64 task;
    quint64 generation;
    {
        QMutexLocker lock(&m_lock);
        m_shouldRun = false;
        // Outdates whatever was tagged before: a reconnect timer made under generation 3 fires,
        // finds 4 and does nothing. The Disconnected below carries the new number and still
        // counts.
        generation = ++m_generation;
        m_reconnectScheduled = false;
        m_match.clear();
        heartbeat = std::exchange(m_heartbeat, nullptr);
        task = std::exchange(m_task, 0);
    }
    cancelHeartbeat(heartbeat);
    cancelTask(task);
    publishState(CloudRelayState::Disconnected, generation, 0);
}

void CloudRelayClient::connectRelay(std::optional<quint64> expectedGeneration)
{
    if (!cloudEnabled())
        return;
    bool shouldRun;
    QString deviceId;
    quint64 generation;
    bool hasTask;
    {
        QMutexLocker lock(&m_lock);
        shouldRun = m_shouldRun;
        deviceId = m_deviceIdStored;
        generation = m_generation;
        hasTask = m_task != 0;
    }
    // A held task rules out a second connection. The generation, given by reconnect timers, keeps
    // a timer from before a stop out of the run after it.
    if (!shouldRun || deviceId.isEmpty() || hasTask || (expectedGeneration && *expectedGeneration != generation))
        return;

    const QUrl url = RelayAddress::build(m_config.serverURL(), deviceId, m_config.relayDesktopKey());
    // An address that cannot be built counts as a failed connection: it uses up an attempt, and
    // the next one reads the configuration afresh.
    if (!url.isValid()) {
        Log(QStringLiteral("[Relay] 无效 URL，稍后重试"));
        publishState(CloudRelayState::Disconnected, generation, 0);
        scheduleReconnect();
        return;
    }

    RelayTask* task = m_factory(url, m_worker);
    const quint64 taskId = ++m_nextId;
    bool committed = false;
    {
        // The lock was free while the task was made, so a stop may have come in between. The task
        // is claimed only if the run is unchanged and no other task holds the place; otherwise it
        // is cancelled unused.
        QMutexLocker lock(&m_lock);
        if (cloudEnabled() && m_shouldRun && m_generation == generation && m_task == 0) {
            m_task = taskId;
            committed = true;
        }
    }
    if (!committed) {
        task->cancel();
        return;
    }
    m_tasks.insert(taskId, task);
    // With m_worker as context the handlers run on the relay thread, and the captured taskId lets
    // each one tell its connection from a later one.
    connect(task, &RelayTask::opened, m_worker, [this, taskId] { onOpened(taskId); });
    connect(
        task, &RelayTask::textReceived, m_worker, [this, taskId](const QString& text) { onReceived(taskId, text); });
    connect(task, &RelayTask::binaryReceived, m_worker, [this, taskId](const QByteArray& data) {
        // Strict decoding: a binary message that is not UTF-8 is dropped and the loop goes on.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        // The decoding happens when the result is turned into a QString, so hasError must be read
        // after this line.
        const QString text = decoder.decode(data);
        onReceived(taskId, decoder.hasError() ? std::nullopt : std::optional<QString>(text));
    });
    connect(task, &RelayTask::receiveFailed, m_worker,
        [this, taskId](const QString& error) { onReceiveFailed(taskId, error); });
    connect(task, &RelayTask::closed, m_worker,
        [this, taskId](int code, const QString& reason) { onClosed(taskId, code, reason); });
    connect(
        task, &RelayTask::completed, m_worker, [this, taskId](const QString& error) { onCompleted(taskId, error); });

    publishState(CloudRelayState::Connecting, generation, taskId);
    Log(QStringLiteral("[Relay] 开始连接 ") + RelayAddress::describe(url) + QStringLiteral("（查询参数未记录）"));
    // Comes last, once the handlers are connected and Connecting is posted, so that Connected
    // cannot be published ahead of it.
    task->resume();
}

void CloudRelayClient::onOpened(quint64 taskId)
{
    quint64 generation;
    {
        QMutexLocker lock(&m_lock);
        if (!cloudEnabled() || !m_shouldRun || m_task != taskId)
            return;
        // An opened connection restores the full set of attempts, so the next failure waits 2 s
        // again.
        m_reconnectAttempts = 0;
        generation = m_generation;
    }
    Log(QStringLiteral("[Relay] 已连接"));
    publishState(CloudRelayState::Connected, generation, taskId);
    armReceive();
    startHeartbeat(taskId);
}

void CloudRelayClient::armReceive()
{
    QMutexLocker lock(&m_lock);
    if (cloudEnabled() && m_shouldRun && m_task != 0)
        m_receiving = std::make_pair(m_task, m_generation);
}

std::optional<quint64> CloudRelayClient::takeArmedReceive(quint64 taskId)
{
    // Only the armed loop of the task receives; a stale task's messages and errors end here.
    if (!m_receiving || m_receiving->first != taskId)
        return std::nullopt;
    // Disarmed before the check below, so one arming admits one event; armReceive must run before
    // the next is accepted.
    const quint64 generation = m_receiving->second;
    m_receiving.reset();
    QMutexLocker lock(&m_lock);
    if (!cloudEnabled() || !isCurrentLocked(taskId, generation))
        return std::nullopt;
    return generation;
}

void CloudRelayClient::onReceived(quint64 taskId, const std::optional<QString>& text)
{
    const std::optional<quint64> generation = takeArmedReceive(taskId);
    if (!generation)
        return;
    // A dropped binary message skips the handling but still reaches armReceive; without that no
    // further message would be accepted.
    if (text)
        handleMessage(*text, taskId, *generation);
    armReceive();
}

void CloudRelayClient::onReceiveFailed(quint64 taskId, const QString& error)
{
    if (!takeArmedReceive(taskId))
        return;
    Log(QStringLiteral("[Relay] 接收错误: ") + error);
    handleFailure(taskId);
}

void CloudRelayClient::onClosed(quint64 taskId, int closeCode, const QString& reason)
{
    Log(QStringLiteral("[Relay] 关闭 code=") + QString::number(closeCode));
    if (closeCode == keyRefusedCloseCode) {
        bool current;
        {
            // Must be read before handleFailure clears m_task, or each refusal would look stale.
            QMutexLocker lock(&m_lock);
            current = m_task == taskId && m_shouldRun;
        }
        // The reason is the relay's own text: shown as printable characters, bounded as a close frame's is.
        QString shown = reason.left(123);
        // The replacement is one for one: a line feed, for example, becomes a space and the length
        // stays the same.
        for (QChar& c : shown) {
            if (!c.isPrint())
                c = u' ';
        }
        Log(QStringLiteral("[Relay] 中继拒绝了本机密钥: ")
            + (shown.isEmpty() ? QStringLiteral("（未说明原因）") : shown));
        if (current) {
            QMetaObject::invokeMethod(
                this,
                [this, shown] {
                    if (m_onKeyRefused && cloudEnabled())
                        m_onKeyRefused(shown);
                },
                Qt::QueuedConnection);
        }
    }
    // A refused key also takes the ordinary failure path and so leads to the reconnect schedule.
    handleFailure(taskId);
}

void CloudRelayClient::onCompleted(quint64 taskId, const QString& error)
{
    if (!error.isEmpty())
        Log(QStringLiteral("[Relay] 连接结束: ") + error);
    handleFailure(taskId);
}

void CloudRelayClient::handleFailure(quint64 taskId)
{
    std::shared_ptr<HeartbeatToken> heartbeat;
    quint64 generation;
    {
        QMutexLocker lock(&m_lock);
        // The failure of a task already replaced (the completion after a close, anything after a stop) is moot.
        if (taskId == 0 || m_task != taskId)
            return;
        // Cleared before scheduling, because connectRelay does nothing while a task is held. The
        // generation stays as it is, since the run goes on.
        m_task = 0;
        m_match.clear();
        heartbeat = std::exchange(m_heartbeat, nullptr);
        generation = m_generation;
    }
    cancelHeartbeat(heartbeat);
    cancelTask(taskId);
    publishState(CloudRelayState::Disconnected, generation, 0);
    scheduleReconnect();
}

void CloudRelayClient::cancelTask(quint64 taskId)
{
    if (taskId == 0)
        return;
    onWorker([this, taskId] {
        if (m_receiving && m_receiving->first == taskId)
            m_receiving.reset();
        // take also forgets the id, so a later send on it fails at once and a second cancel finds
        // nothing.
        if (QPointer<RelayTask> task = m_tasks.take(taskId))
            task->cancel();
    });
}

void CloudRelayClient::send(quint64 taskId, const QString& text, RelayTask::SendCompletion completion)
{
    const QPointer<RelayTask> task = m_tasks.value(taskId);
    if (!task) {
        // The failure goes through the completion, before send returns. The heartbeat depends on
        // this to learn that its connection is gone.
        completion(QStringLiteral("the relay connection is closed"));
        return;
    }
    task->sendText(text, std::move(completion));
}

void CloudRelayClient::publishState(CloudRelayState state, quint64 generation, quint64 taskId)
{
    QMetaObject::invokeMethod(
        this,
        [this, state, generation, taskId] {
            bool current;
            {
                QMutexLocker lock(&m_lock);
                // A taskId of 0 means "no connection": such a state is dropped if a new task has
                // been claimed by the time it arrives. m_shouldRun is not required there, so the
                // Disconnected of a stop gets through.
                current = m_generation == generation && (taskId == 0 ? m_task == 0 : (m_shouldRun && m_task == taskId));
            }
            if (current && m_onState)
                m_onState(cloudEnabled() ? state : CloudRelayState::Disabled);
        },
        Qt::QueuedConnection);
}

void CloudRelayClient::publishPeer(quint64 taskId, quint64 generation)
{
    QMetaObject::invokeMethod(
        this,
        [this, taskId, generation] {
            if (!cloudEnabled())
                return;
            std::optional<CloudRelayPeer> peer;
            {
                QMutexLocker lock(&m_lock);
                if (!isCurrentLocked(taskId, generation))
                    return;
                // Read on arrival rather than when posted: after two quick changes the callback
                // may get the newest peer twice, but not an outdated one.
                peer = m_match.peer();
            }
            if (m_onPeerChange)
                m_onPeerChange(peer);
        },
        Qt::QueuedConnection);
}

void CloudRelayClient::deliverPayload(
    const QString& payload, const QString& fromDeviceId, quint64 taskId, quint64 generation)
{
    QMetaObject::invokeMethod(
        this,
        [this, payload, fromDeviceId, taskId, generation] {
            if (!cloudEnabled())
                return;
            {
                // A text posted just before a stop is dropped here. A change of phone in between
                // is not checked; fromDeviceId goes along, so that sendDeliveryAck can withhold
                // the answer from a different phone.
                QMutexLocker lock(&m_lock);
                if (!isCurrentLocked(taskId, generation))
                    return;
            }
            if (m_onRelayText)
                m_onRelayText(payload, fromDeviceId);
        },
        Qt::QueuedConnection);
}
