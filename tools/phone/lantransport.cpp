#include "lantransport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

LanTransport::LanTransport(const QString& host, quint16 port, QObject* parent)
    : PhoneTransport(parent)
    , m_host(host)
    , m_port(port)
{
    connect(&m_socket, &QWebSocket::connected, this, [this] {
        // QWebSocket keeps its TCP socket to itself; small messages must not wait for Nagle.
        if (auto* tcp = m_socket.findChild<QAbstractSocket*>())
            tcp->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    });
    connect(&m_socket, &QWebSocket::textMessageReceived, this, &LanTransport::onTextMessage);
    connect(&m_socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
        [this] { emit failed(m_socket.errorString()); });
    connect(&m_socket, &QWebSocket::disconnected, this, &PhoneTransport::closed);
}

void LanTransport::open()
{
    QUrl url;
    url.setScheme(QStringLiteral("ws"));
    url.setHost(m_host);
    url.setPort(m_port);
    url.setPath(QStringLiteral("/"));
    m_socket.open(url);
}

void LanTransport::send(const QByteArray& json)
{
    m_socket.sendTextMessage(QString::fromUtf8(json));
}

void LanTransport::close()
{
    if (m_socket.state() != QAbstractSocket::ConnectedState) {
        m_socket.close();
        return;
    }
    // The desktop drops bytes that arrive together with the end of the stream. It answers pings in order, so
    // its pong shows that everything sent before has been handled and the connection may end.
    connect(
        &m_socket, &QWebSocket::pong, this, [this] { m_socket.close(); }, Qt::SingleShotConnection);
    m_socket.ping();
    m_socket.flush();
}

void LanTransport::onTextMessage(const QString& message)
{
    const QByteArray json = message.toUtf8();
    emit messageReceived(json);
    if (!m_ready
        && QJsonDocument::fromJson(json).object().value(QStringLiteral("type")) == QStringLiteral("greeting")) {
        m_ready = true;
        emit ready();
    }
}
