#pragma once

#include "net/relay/cloudrelaypeer.h"
#include "net/relay/cloudrelaystate.h"
#include "net/relay/relaymatch.h"
#include "net/relay/relaytask.h"
#include "pairing/ipwithmeta.h"

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QThread>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class AppConfig;
class Clock;
class ClockTimer;
struct RelayInbound;

// The desktop's side of the cloud relay: one WebSocket to the relay under the desktop's own id, a heartbeat,
// reconnects on a schedule, the match with one phone, and the hand-over of that phone's messages.
//
// start, stop, sendDeliveryAck and the callbacks belong to the main thread. The connection, its events, the
// heartbeat and the reconnect timers live on the client's own thread; one mutex guards the state both share.
// Every event carries the task and generation it was made for and is dropped once they have moved on.
class CloudRelayClient : public QObject {
    Q_OBJECT
public:
    using StateCallback = std::function<void(CloudRelayState)>;
    using PeerCallback = std::function<void(const std::optional<CloudRelayPeer>&)>;
    // A payload of the matched phone, with that phone's relay device id.
    using TextCallback = std::function<void(const QString& payload, const QString& fromDeviceId)>;
    // The relay refused this desktop's key (close code 4004), with its reason made printable.
    using RefusalCallback = std::function<void(const QString& reason)>;
    // The LAN address candidates for the desktop's device_info; called on the relay thread.
    using LanAddressProvider = std::function<QList<IPWithMeta>()>;

    static constexpr int maxAttempts = 10;
    static constexpr qint64 heartbeatIntervalMs = 30'000;
    static constexpr int defaultLanPort = 8888;

    // On the shared configuration and the system clock, connecting with Qt WebSockets and the system's trust store.
    explicit CloudRelayClient(QObject* parent = nullptr);
    CloudRelayClient(AppConfig& config, Clock& clock, RelayTaskFactory factory, QObject* parent = nullptr);
    ~CloudRelayClient() override;

    void setOnState(StateCallback callback) { m_onState = std::move(callback); }
    void setOnPeerChange(PeerCallback callback) { m_onPeerChange = std::move(callback); }
    void setOnRelayText(TextCallback callback) { m_onRelayText = std::move(callback); }
    void setOnKeyRefused(RefusalCallback callback) { m_onKeyRefused = std::move(callback); }
    void setLanAddressProvider(LanAddressProvider provider, int lanPort = defaultLanPort);

    // Starts with the desktop's stable relay device id; a start while running changes nothing. With the cloud
    // relay switched off this acts as stop.
    void start(const QString& deviceId);
    // Closes the connection, ends the heartbeat and invalidates every pending timer.
    void stop();
    // Acknowledges a relayed text to the phone matched now; dropped when none is, when the relay is not running,
    // or when the phone matched now is not forDeviceId (the text came from another phone).
    void sendDeliveryAck(const QString& messageId, bool delivered, const QString& forDeviceId = QString());

    // The close code with which a relay refuses a desktop whose key does not match its session.
    static constexpr int keyRefusedCloseCode = 4004;

    // 2, 4, 8, 16, 32, 32, ... seconds for attempt 1, 2, 3, ...
    static qint64 reconnectDelayMs(int attempt);

private:
    struct HeartbeatToken;
    struct HeartbeatLoop;

    bool cloudEnabled() const;
    void onWorker(std::function<void()> work);

    // Connection lifecycle, on the relay thread.
    void connectRelay(std::optional<quint64> expectedGeneration);
    void onOpened(quint64 taskId);
    // A message received on the task; none for one that was dropped on receipt (binary, not UTF-8).
    // The generation of the task's armed receive, disarmed, when the task is still current.
    std::optional<quint64> takeArmedReceive(quint64 taskId);
    void onReceived(quint64 taskId, const std::optional<QString>& text);
    void onReceiveFailed(quint64 taskId, const QString& error);
    void onClosed(quint64 taskId, int closeCode, const QString& reason);
    void onCompleted(quint64 taskId, const QString& error);
    void armReceive();
    void handleFailure(quint64 taskId);
    void scheduleReconnect();
    void onReconnectTimer(quint64 timerId, quint64 generation);
    void startHeartbeat(quint64 taskId);
    void onHeartbeatTick(quint64 loopId);
    void cancelHeartbeat(const std::shared_ptr<HeartbeatToken>& token);
    void cancelTask(quint64 taskId);

    // The relay's messages, on the relay thread.
    void handleMessage(const QString& text, quint64 taskId, quint64 generation);
    void handlePhoneMessage(const RelayInbound& message, quint64 taskId, quint64 generation);
    void handleMatch(const RelayInbound& message, quint64 taskId, quint64 generation);
    void handleLeave(const RelayInbound& message, quint64 taskId, quint64 generation);
    void sendDeviceInfo(const QString& targetDeviceId, quint64 taskId);
    void sendWrapped(const QByteArray& inner, const QString& targetDeviceId, quint64 taskId);
    void send(quint64 taskId, const QString& text, RelayTask::SendCompletion completion);

    // Main-thread publications, each re-checked there against the generation and task it was made for.
    void publishState(CloudRelayState state, quint64 generation, quint64 taskId);
    void publishPeer(quint64 taskId, quint64 generation);
    void deliverPayload(const QString& payload, const QString& fromDeviceId, quint64 taskId, quint64 generation);
    bool isCurrentLocked(quint64 taskId, quint64 generation) const;

    AppConfig& m_config;
    Clock& m_clock;
    RelayTaskFactory m_factory;
    QThread m_thread;
    QObject* m_worker;

    mutable QMutex m_lock;
    quint64 m_task = 0; // the current task's id; 0 when none
    bool m_shouldRun = false;
    QString m_deviceIdStored;
    int m_reconnectAttempts = 0;
    quint64 m_generation = 0;
    bool m_reconnectScheduled = false;
    RelayMatch m_match;
    std::shared_ptr<HeartbeatToken> m_heartbeat;
    LanAddressProvider m_lanAddressProvider;
    int m_lanPort = defaultLanPort;

    // Relay thread only.
    quint64 m_nextId = 0;
    QHash<quint64, QPointer<RelayTask>> m_tasks;
    // The task whose receive loop is armed, with the generation it was armed for.
    std::optional<std::pair<quint64, quint64>> m_receiving;
    std::map<quint64, std::unique_ptr<HeartbeatLoop>> m_heartbeatLoops;
    std::map<quint64, std::unique_ptr<ClockTimer>> m_reconnectTimers;

    // Main thread only.
    StateCallback m_onState;
    PeerCallback m_onPeerChange;
    TextCallback m_onRelayText;
    RefusalCallback m_onKeyRefused;
};
