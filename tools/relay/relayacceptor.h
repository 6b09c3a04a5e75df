#pragma once

#include "relaysocket.h"

#include <QAbstractSocket>
#include <QList>
#include <QObject>
#include <QSslConfiguration>

#include <optional>

class QTcpServer;

// Accepts connections on a listening socket (TLS when configured) and hands over those that completed the
// WebSocket upgrade; the others are answered with an HTTP error and go.
class RelayAcceptor : public QObject {
    Q_OBJECT
public:
    RelayAcceptor(const std::optional<QSslConfiguration>& tls, RelaySocket::Limits limits,
        RelaySocket::ReadBudget& budget, QObject* parent = nullptr);

    bool setSocketDescriptor(int fd);
    QString errorString() const;
    quint16 serverPort() const;
    void close();
    void resumeAccepting();
    // The next upgraded connection, or null; it is the caller's from then on.
    RelaySocket* nextPendingConnection();

signals:
    void newConnection();
    void acceptError(QAbstractSocket::SocketError error);

private:
    void onPending();

    QTcpServer* m_server;
    RelaySocket::Limits m_limits;
    RelaySocket::ReadBudget& m_budget;
    QList<RelaySocket*> m_upgraded;
};
