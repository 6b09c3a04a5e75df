#pragma once

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSslConfiguration>
#include <QString>

#include <optional>

class QTimer;
class QWebSocket;
class QWebSocketServer;

// The reference relay: pairs a desktop and one phone per session and forwards their messages (relayprotocol.h).
// Logs sessions and counts under fingerprints of the ids, never ids in full or payloads.
class RelayServer : public QObject {
    Q_OBJECT
public:
    struct Options {
        QHostAddress host = QHostAddress::Any;
        quint16 port = 3000;
        std::optional<QSslConfiguration> tls;
        quint64 maxMessageBytes = 16ull * 1024 * 1024;
        int pingIntervalMs = 30'000;
        int maxDevices = 1024;
    };

    explicit RelayServer(Options options, QObject* parent = nullptr);
    ~RelayServer() override;

    bool listen(QString* error);
    quint16 port() const;
    int deviceCount() const { return int(m_devices.size()); }
    int sessionCount() const { return int(m_sessions.size()); }

private:
    struct Device {
        QWebSocket* socket = nullptr;
        QString id;
        QString type;
        QString sessionId;
        bool alive = true;
    };
    struct Session {
        QString pc;
        QString mobile;
        QStringList waiting;
        bool announced = false;
    };

    void onNewConnection();
    void onText(QWebSocket* socket, const QString& text);
    void onGone(QWebSocket* socket);
    void onPingTimer();

    void join(Device& device, const QString& sessionId);
    void leave(Device& device);
    void pairIfComplete(const QString& sessionId, const QString& newcomerId);
    void promoteWaiting(Session& session);
    void forward(Device& sender, QJsonObject message);
    void sendTo(const QString& deviceId, const QJsonObject& message);
    void sendTo(Device& device, const QJsonObject& message);
    void logCounts(const QString& event);

    Options m_options;
    QWebSocketServer* m_server;
    QTimer* m_pingTimer;
    QHash<QString, Device> m_devices;
    QHash<QWebSocket*, QString> m_deviceIds;
    QHash<QString, Session> m_sessions;
    quint64 m_forwarded = 0;
    quint64 m_dropped = 0;
};
