#pragma once

#include "net/lan/httphandshake.h"
#include "net/lan/localwebsocketcallbacks.h"
#include "net/lan/tokenattemptlimiter.h"
#include "platform/clock.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <atomic>
#include <map>
#include <memory>

class ClientSession;
class QTcpServer;
class QTcpSocket;
struct LanMessage;

// The part of the LAN server that lives on its work thread: the listener, every session, their timers and the
// handling of what they receive. Every member is touched on that thread only.
class LocalWebSocketCore : public QObject {
    Q_OBJECT
public:
    // At most this many sessions wait for their upgrade at once.
    static constexpr int maxPendingSessions = 16;
    // No one address may hold more of them than this.
    static constexpr int maxPendingPerAddress = 4;
    static constexpr qint64 handshakeDeadlineMs = 5'000;
    // A port that could not be bound is tried again this often until it can.
    static constexpr qint64 listenRetryMs = 5'000;

    // mainContext lives on the main thread and outlives this object; main-thread callbacks are posted to it.
    LocalWebSocketCore(Clock& clock, QObject* mainContext);
    ~LocalWebSocketCore() override;

    LocalWebSocketCallbacks& callbacks() { return m_callbacks; }
    void start(quint16 port);
    void stop();
    // The browser page's token; a change closes every session that came in with the one before.
    void setBrowserToken(const QString& token);
    // Drops the acknowledgement unless sessionId is still the current phone.
    void sendDeliveryAck(quint64 sessionId, const QString& messageId, bool delivered);
    // Closes the session if it is still open (current or waiting for its upgrade).
    void closeSession(quint64 sessionId, const QString& reason);

    // The status shown while another program holds the port.
    static QString portTakenStatus(quint16 port);

    // Readable from any thread.
    quint16 serverPort() const { return m_port.load(); }

private:
    void listen();
    void accept();
    // Whether a new connection may wait for its upgrade; may close an older one to make room.
    bool admit(QTcpSocket* socket);
    void handshakeStep(ClientSession* session);
    TokenVerdict checkBrowserToken(const QString& peerHost, QStringView token);
    void frameStep(ClientSession* session);
    void handleMessage(ClientSession* session, const QByteArray& payload);
    void deliverText(ClientSession* session, LanMessage& message);
    void promote(ClientSession* session);
    void removeSession(ClientSession* session);
    void sendGreeting(ClientSession* session);
    void setState(LocalConnectionState state);
    // Runs the callback on the main thread, in order with the texts and identities posted there.
    void postToMain(std::function<void()> work);

    Clock& m_clock;
    QObject* const m_mainContext;
    LocalWebSocketCallbacks m_callbacks;
    QTcpServer* m_listener = nullptr;
    quint16 m_wantedPort = 0;
    std::unique_ptr<ClockTimer> m_retryTimer;
    // The status of the last failure to listen, so that a retry failing the same way stays quiet.
    QString m_listenFailure;
    QPointer<ClientSession> m_current;
    std::map<quint64, ClientSession*> m_pending;
    quint64 m_nextSessionId = 0;
    std::atomic<quint16> m_port { 0 };
    // Read once: the names under which discovery answers besides IP literals and localhost.
    const QStringList m_machineNames;
    QString m_browserToken;
    TokenAttemptLimiter m_tokenAttempts;
};
