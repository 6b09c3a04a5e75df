#pragma once

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSslConfiguration>
#include <QString>

#include "relaysocket.h"

#include <memory>
#include <optional>
#include <unordered_map>

class QTimer;
class RelayAcceptor;
class RelayEngine;
class RelayMetrics;
struct RelayEvent;
struct RelayMessage;
struct Verdict;

// The relay's front: accepts devices, holds their sockets and forwards between them (relayprotocol.h); who is
// connected where and which sessions pair whom is the engine's. Enforces the limits that keep one instance
// serving under load. Logs sessions and counts under fingerprints of the ids, never ids in full or payloads.
// The send budget covers messages being read too: while it is spent, devices are read one at a time.
class RelayServer : public QObject, private RelaySocket::ReadBudget {
    Q_OBJECT
public:
    struct Options {
        QHostAddress host = QHostAddress::Any;
        quint16 port = 3000;
        bool reusePort = false;
        std::optional<QSslConfiguration> tls;
        quint64 maxMessageBytes = 16ull * 1024 * 1024;
        int pingIntervalMs = 30'000;
        int maxDevices = 1024;
        // Connections from one address that have joined no session.
        int maxUnjoinedPerAddress = 8;
        // A device that has neither joined a session nor reached anyone by then is closed.
        int joinDeadlineMs = 30'000;
        // Unsent bytes one receiver may have before it is dropped (0: twice the largest message).
        qint64 maxBacklogBytes = 0;
        // Unsent bytes of all receivers together before the furthest behind is dropped; reading waits while
        // these and the messages being read reach it.
        qint64 sendBudgetBytes = 256ll * 1024 * 1024;
        // How long a dropped receiver gets to take its close frame before its connection is cut.
        int dropGraceMs = 1000;
    };

    RelayServer(Options options, RelayEngine& engine, RelayMetrics& metrics, QObject* parent = nullptr);
    ~RelayServer() override;

    bool listen(QString* error);
    quint16 port() const;
    int deviceCount() const { return int(m_connections.size()); }
    // Closes every connection with 1001 and stops accepting; done is called once the closes went out.
    void shutDown(std::function<void()> done);

private:
    struct Connection;

    void onNewConnection();
    void onAdmitted(const QString& token, const QString& id, const QString& sessionId, const Verdict& verdict);
    void onText(Connection& connection, const QByteArray& utf8);
    void onGone(RelaySocket* socket);
    void onPingTimer();
    void onHousekeeping();
    void onKick(const QString& id, const QString& token, int code, const QString& reason);
    void onEvent(const QString& id, const RelayEvent& event);
    void onDeliver(const QString& id, const QByteArray& text);

    bool mayRead(RelaySocket& socket, qint64 bytes) override;
    void holding(RelaySocket& socket, qint64 delta) override;
    void resumeReaders();

    void refuse(RelaySocket* socket, int code, const QString& reason, const QString& metric, const QString& log);
    void forward(Connection& sender, const QByteArray& utf8, const RelayMessage& message);
    void joinSession(Connection& connection, const QString& sessionId);
    Connection* receiver(const QString& id) const;
    void sendText(Connection& connection, QByteArrayView body, QByteArrayView tail = {}, bool forwarded = false);
    void account(Connection& connection);
    void enforceBudget();
    void drop(Connection& connection, int code, const QString& reason, const QString& metric);
    void detach(Connection& connection);
    void setUnjoined(Connection& connection, bool unjoined);
    void updateGauges();
    void logCounts(const QString& event);

    Options m_options;
    RelayEngine& m_engine;
    RelayMetrics& m_metrics;
    RelayAcceptor* m_server;
    QTimer* m_pingTimer;
    QTimer* m_housekeeping;
    std::unordered_map<QString, std::unique_ptr<Connection>> m_connections;
    QHash<RelaySocket*, Connection*> m_bySocket;
    QHash<QString, Connection*> m_current;
    QHash<QString, Connection*> m_admitting;
    QSet<Connection*> m_unjoined;
    QHash<QString, int> m_unjoinedByAddress;
    qint64 m_buffered = 0;
    // Bytes of messages being read, and the one device read past the budget so that reading goes on.
    qint64 m_reading = 0;
    RelaySocket* m_pastBudget = nullptr;
    QList<QPointer<RelaySocket>> m_waitingReaders;
    bool m_resumeQueued = false;
    int m_sessions = 0;
    int m_paired = 0;
    quint64 m_forwarded = 0;
    quint64 m_dropped = 0;
    bool m_shuttingDown = false;
};
