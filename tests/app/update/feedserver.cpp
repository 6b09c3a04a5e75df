/*
 * Answers HTTP requests on a loopback port with the bytes the test has set, then closes the
 * connection. Progress is kept in properties on each socket, so connections do not disturb one
 * another, and the work is done in signal handlers that need a running event loop.
 */
#include "feedserver.h"

#include <QHostAddress>
#include <QTcpSocket>

FeedServer::FeedServer()
{
    // Port 0 lets the system pick a free port, which url() reads back through serverPort().
    listen(QHostAddress::LocalHost, 0);
    connect(this, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = nextPendingConnection()) {
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                // The request head is all we wait for; the feed is fetched with GET and no body.
                const QByteArray head = socket->property("head").toByteArray() + socket->readAll();
                socket->setProperty("head", head);
                if (!head.contains("\r\n\r\n") || socket->property("answered").toBool())
                    return;
                // Marked before answering, so bytes that arrive later on this socket are not
                // counted as a second request.
                socket->setProperty("answered", true);
                ++m_requests;
                if (m_response.isEmpty())
                    return;
                socket->write(m_response);
                socket->disconnectFromHost();
            });
        }
    });
}

QString FeedServer::url(const QString& path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(serverPort()).arg(path);
}

QByteArray FeedServer::ok(const QByteArray& body)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size())
        + "\r\nConnection: close\r\n\r\n" + body;
}

QByteArray FeedServer::redirect(const QString& location)
{
    return "HTTP/1.1 302 Found\r\nLocation: " + location.toUtf8()
        + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}
