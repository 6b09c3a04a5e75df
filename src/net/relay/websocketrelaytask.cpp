/*
 * Drives one QWebSocket and translates its signals into those of RelayTask. Two flags steer this:
 * m_opened decides whether an error or a disconnect is reported as a failed attempt or as the end
 * of an open connection, and m_cancelled silences all signals. The constructor only configures and
 * connects; nothing goes out until resume. After cancel the task deletes itself, either when the
 * socket reports its disconnect or when the grace period ends.
 */
#include "net/relay/websocketrelaytask.h"

#include <QAbstractSocket>
#include <QTimer>
#include <QWebSocket>

namespace {

// How long a cancelled connection may take to finish its closing handshake before it is dropped.
constexpr int closeGraceMs = 5000;

} // namespace

WebSocketRelayTask::WebSocketRelayTask(const QUrl& url, const std::optional<QSslConfiguration>& ssl, QObject* parent)
    : RelayTask(parent)
    , m_url(url)
    , m_socket(new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this))
{
    if (ssl)
        m_socket->setSslConfiguration(*ssl);
    // Both limits are equal, so a message may use its full 64 MiB (67,108,864 bytes) in a single
    // frame.
    m_socket->setMaxAllowedIncomingMessageSize(maxIncomingMessageBytes);
    m_socket->setMaxAllowedIncomingFrameSize(maxIncomingMessageBytes);

    connect(m_socket, &QWebSocket::connected, this, [this] {
        if (m_cancelled)
            return;
        // The socket is the web socket's child; small messages should leave at once.
        if (auto* tcp = m_socket->findChild<QAbstractSocket*>())
            tcp->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        m_opened = true;
        Q_EMIT opened();
    });
    connect(m_socket, &QWebSocket::textMessageReceived, this, [this](const QString& text) {
        if (!m_cancelled)
            Q_EMIT textReceived(text);
    });
    connect(m_socket, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray& data) {
        if (!m_cancelled)
            Q_EMIT binaryReceived(data);
    });
    connect(m_socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, &WebSocketRelayTask::onError);
    connect(m_socket, &QWebSocket::disconnected, this, &WebSocketRelayTask::onDisconnected);
}

WebSocketRelayTask::~WebSocketRelayTask() = default;

RelayTaskFactory WebSocketRelayTask::factory(std::optional<QSslConfiguration> ssl)
{
    // The configuration is captured by value, so the factory can be kept and called after the
    // argument is gone.
    return [ssl](const QUrl& url, QObject* parent) -> RelayTask* { return new WebSocketRelayTask(url, ssl, parent); };
}

void WebSocketRelayTask::resume()
{
    m_socket->open(m_url);
}

void WebSocketRelayTask::onError()
{
    if (m_cancelled)
        return;
    // Once open, an error is what a pending receive would report; before, it ends the attempt.
    if (m_opened)
        Q_EMIT receiveFailed(m_socket->errorString());
    else
        Q_EMIT completed(m_socket->errorString());
}

void WebSocketRelayTask::onDisconnected()
{
    // The closing handshake is finished or the socket was aborted; nothing is reported, and the
    // task only has to go.
    if (m_cancelled) {
        deleteLater();
        return;
    }
    // UnknownSocketError is what the socket holds while no error has occurred, so the last branch
    // reports an end without one.
    if (m_opened)
        Q_EMIT closed(int(m_socket->closeCode()), m_socket->closeReason());
    else if (m_socket->error() != QAbstractSocket::UnknownSocketError)
        // A refused attempt may end before its error is reported.
        Q_EMIT completed(m_socket->errorString());
    else
        Q_EMIT completed(QString());
}

void WebSocketRelayTask::cancel()
{
    if (m_cancelled)
        return;
    // Set before the socket is touched, because close and abort can emit signals whose handlers
    // must already see the cancellation.
    m_cancelled = true;
    if (m_socket->state() == QAbstractSocket::ConnectedState) {
        m_socket->close(QWebSocketProtocol::CloseCodeGoingAway);
        // The task is the timer's context, so the timer does nothing if the disconnect has deleted
        // the task first. A second deleteLater does no harm.
        QTimer::singleShot(closeGraceMs, this, [this] {
            m_socket->abort();
            deleteLater();
        });
        return;
    }
    // Without an open connection there is no closing handshake to wait for.
    m_socket->abort();
    deleteLater();
}

// The completion runs before sendText returns, on each path exactly once. Success means that the
// socket took the text, not that the relay received it.
void WebSocketRelayTask::sendText(const QString& text, SendCompletion completion)
{
    if (m_cancelled || m_socket->state() != QAbstractSocket::ConnectedState) {
        completion(m_cancelled ? QStringLiteral("the connection was cancelled")
                               : QStringLiteral("the relay connection is not open"));
        return;
    }
    // The socket keeps its last error, so an error counts here only if the connection is down as
    // well.
    if (m_socket->sendTextMessage(text) < 0
        || (m_socket->error() != QAbstractSocket::UnknownSocketError
            && m_socket->state() != QAbstractSocket::ConnectedState)) {
        completion(m_socket->errorString());
        return;
    }
    completion(std::nullopt);
}
