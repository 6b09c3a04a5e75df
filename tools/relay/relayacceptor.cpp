/*
 * Wraps each accepted connection in a RelaySocket and queues it once that socket reports its
 * upgrade, until nextPendingConnection() hands it out. Before the upgrade the acceptor itself
 * disposes of sockets that disconnect.
 */
#include "relayacceptor.h"

#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>

#include <limits>

RelayAcceptor::RelayAcceptor(const std::optional<QSslConfiguration>& tls, RelaySocket::Limits limits,
    RelaySocket::ReadBudget& budget, QObject* parent)
    : QObject(parent)
    , m_limits(limits)
    , m_budget(budget)
{
    if (tls) {
        auto* server = new QSslServer(this);
        server->setSslConfiguration(*tls);
        server->setHandshakeTimeout(m_limits.handshakeTimeoutMs);
        m_server = server;
    } else {
        m_server = new QTcpServer(this);
    }
    // The relay takes every connection at once and applies its own limits.
    m_server->setMaxPendingConnections(std::numeric_limits<int>::max());
    // With TLS, a connection becomes pending only after its handshake has succeeded, so
    // onPending() sees encrypted sockets ready for HTTP.
    connect(m_server, &QTcpServer::pendingConnectionAvailable, this, &RelayAcceptor::onPending);
    connect(m_server, &QTcpServer::acceptError, this, &RelayAcceptor::acceptError);
}

bool RelayAcceptor::setSocketDescriptor(int fd)
{
    return m_server->setSocketDescriptor(fd);
}

QString RelayAcceptor::errorString() const
{
    return m_server->errorString();
}

quint16 RelayAcceptor::serverPort() const
{
    return m_server->serverPort();
}

void RelayAcceptor::close()
{
    m_server->close();
}

void RelayAcceptor::resumeAccepting()
{
    m_server->resumeAccepting();
}

// Hands out the oldest upgraded socket first.
RelaySocket* RelayAcceptor::nextPendingConnection()
{
    return m_upgraded.isEmpty() ? nullptr : m_upgraded.takeFirst();
}

void RelayAcceptor::onPending()
{
    // Loops until the server has none left, so connections that arrived together are all taken on
    // one signal.
    while (QTcpSocket* tcp = m_server->nextPendingConnection()) {
        auto* socket = new RelaySocket(tcp, m_limits, m_budget, this);
        connect(socket, &RelaySocket::upgraded, this, [this, socket] {
            // Whoever takes it handles its end from now on.
            disconnect(socket, &RelaySocket::disconnected, this, nullptr);
            // With the handler above removed, a socket that ends while queued is not deleted here,
            // and the pointer in the list stays valid for whoever takes it.
            m_upgraded << socket;
            emit newConnection();
        });
        // Deleted later rather than at once, because the socket is still in the middle of emitting
        // this signal.
        connect(socket, &RelaySocket::disconnected, this, [socket] { socket->deleteLater(); });
    }
}
