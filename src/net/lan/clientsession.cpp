#include "net/lan/clientsession.h"

#include "diagnostics/log.h"
#include "net/lan/websocketframe.h"

#include <QHostAddress>
#include <QTcpSocket>

#include <sys/socket.h>

namespace {

// A closed session whose peer never reads what is still queued is cut off after this long.
constexpr qint64 lingerMs = 5'000;
// A final answer (a refusal, a discovery answer) is this small; more still queued at close is not worth keeping.
constexpr qint64 maxLingerBytes = 64 * 1024;

} // namespace

ClientSession::ClientSession(quint64 id, QTcpSocket* socket, Clock& clock, QObject* parent)
    : QObject(parent)
    , m_socket(socket)
    , m_clock(clock)
    , m_id(id)
    , m_lastRxAt(clock.uptimeMs())
    , m_startedAt(clock.uptimeMs())
    , m_peerHost(hostText(socket->peerAddress()))
{
    m_socket->setParent(this);
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // Qt stops reading from the system once this much waits, so a session never buffers more than we allow.
    m_socket->setReadBufferSize(maxReadBytes);
}

ClientSession::~ClientSession() = default;

QString ClientSession::remoteEndpoint() const
{
    const QString host = m_peerHost.contains(u':') ? QStringLiteral("[%1]").arg(m_peerHost) : m_peerHost;
    return host + u':' + QString::number(m_socket->peerPort());
}

QString ClientSession::hostText(const QHostAddress& address)
{
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    return mapped ? QHostAddress(v4).toString() : address.toString();
}

bool ClientSession::peerHasClosed() const
{
    if (m_socket->bytesAvailable() > 0)
        return false;
    char byte;
    return ::recv(int(m_socket->socketDescriptor()), &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

void ClientSession::start()
{
    m_lastRxAt = m_clock.uptimeMs();
    m_idleTimer = m_clock.createTimer(this, [this] { idleCheck(); });
    m_idleTimer->start(idleCheckIntervalMs, true);

    connect(m_socket, &QTcpSocket::readyRead, this, &ClientSession::readAvailable);
    connect(m_socket, &QTcpSocket::bytesWritten, this, &ClientSession::onBytesWritten);
    connect(m_socket, &QTcpSocket::errorOccurred, this, &ClientSession::onError);
    connect(m_socket, &QTcpSocket::stateChanged, this, [this](QAbstractSocket::SocketState state) {
        if (state != QAbstractSocket::UnconnectedState || m_ended)
            return;
        m_ended = true;
        close(QStringLiteral("NWConnection 已取消"));
        QMetaObject::invokeMethod(this, &ClientSession::connectionEnded, Qt::QueuedConnection);
    });
    readAvailable();
}

void ClientSession::readAvailable()
{
    while (!m_closed && m_socket->bytesAvailable() > 0) {
        const qint64 wanted = qMin(m_socket->bytesAvailable(), maxReadBytes);
        const qsizetype before = m_buffer.size();
        m_buffer.resize(before + wanted);
        const qint64 got = m_socket->read(m_buffer.data() + before, wanted);
        m_buffer.resize(before + qMax<qint64>(got, 0));
        if (got < 0) {
            close(QStringLiteral("接收失败 · ") + m_socket->errorString());
            return;
        }
        m_lastRxAt = m_clock.uptimeMs();
        if (got == 0)
            return;
        log(QStringLiteral(" 收到 TCP %1 字节 · handshake=%2 · 缓冲 %3 字节")
                .arg(got)
                .arg(m_handshakeDone ? QStringLiteral("true") : QStringLiteral("false"))
                .arg(m_buffer.size()));
        if (m_buffer.size() > maxBufferBytes) {
            close(QStringLiteral("接收缓冲超过 64 MiB"));
            return;
        }
        // Bytes that came with the end of the stream stay unprocessed: the phone that sent them is gone and will
        // never see an answer to them.
        if (peerHasClosed()) {
            close(QStringLiteral("手机已关闭 TCP 连接"));
            return;
        }
        emit dataReceived();
    }
}

void ClientSession::onBytesWritten(qint64 bytes)
{
    m_bytesWritten += bytes;
    while (!m_pendingSends.empty() && m_pendingSends.front().end <= m_bytesWritten) {
        SendCompletion completion = std::move(m_pendingSends.front().completion);
        m_pendingSends.pop_front();
        if (completion)
            completion(std::nullopt);
    }
}

void ClientSession::onError()
{
    if (m_socket->error() == QAbstractSocket::RemoteHostClosedError) {
        close(QStringLiteral("手机已关闭 TCP 连接"));
        return;
    }
    const QString description = m_socket->errorString();
    // Whatever was still being sent has failed; its owner decides the reason first.
    while (!m_pendingSends.empty()) {
        SendCompletion completion = std::move(m_pendingSends.front().completion);
        m_pendingSends.pop_front();
        if (completion)
            completion(description);
    }
    close(QStringLiteral("接收失败 · ") + description);
}

void ClientSession::idleCheck()
{
    const qint64 idle = m_clock.uptimeMs() - m_lastRxAt;
    if (!m_closed && idle >= idleLimitMs)
        close(QStringLiteral("空闲 %1s 无入站数据").arg(idle / 1000));
}

void ClientSession::close(const QString& reason)
{
    if (m_closed)
        return;
    m_closed = true;
    const qint64 duration = m_clock.uptimeMs() - m_startedAt;
    log(QStringLiteral(" 已断开 · 阶段 %1 · 持续 %2 ms · 原因 ")
            .arg(m_handshakeDone ? QStringLiteral("websocket") : QStringLiteral("tcp"))
            .arg(duration)
        + reason);
    // Stopped, not destroyed: close may run inside one of these timers' own callbacks.
    if (m_idleTimer)
        m_idleTimer->stop();
    if (m_handshakeDeadline)
        m_handshakeDeadline->stop();
    m_pendingSends.clear();

    // A closed session holds no data: what was received is dropped now, not when the linger ends (every caller
    // stops at a closed session, so nothing still points into the buffer). What Qt reads while a small final
    // answer goes out stays within its 1 MiB read buffer; a large backlog is not worth the linger at all.
    m_buffer = QByteArray();
    m_socket->skip(m_socket->bytesAvailable());
    if (m_socket->bytesToWrite() > maxLingerBytes) {
        m_socket->abort();
        return;
    }
    // What is already queued (a refusal, a discovery answer) still goes out before the connection ends.
    m_socket->disconnectFromHost();
    if (m_socket->state() != QAbstractSocket::UnconnectedState) {
        m_lingerTimer = m_clock.createTimer(this, [this] { m_socket->abort(); });
        m_lingerTimer->start(lingerMs, false);
    }
}

void ClientSession::send(const QByteArray& bytes, SendCompletion completion)
{
    if (m_closed)
        return;
    // A peer that sends pings but never reads would otherwise grow our send queue without end.
    if (m_socket->bytesToWrite() + bytes.size() > maxBufferBytes) {
        close(QStringLiteral("发送积压超过 64 MiB"));
        return;
    }
    const qint64 written = m_socket->write(bytes);
    if (written < 0) {
        if (completion)
            completion(m_socket->errorString());
        return;
    }
    m_bytesQueued += written;
    if (completion)
        m_pendingSends.push_back({ m_bytesQueued, std::move(completion) });
}

void ClientSession::sendText(const QByteArray& utf8)
{
    send(WebSocketFrame::encode(WebSocketFrame::Text, utf8), [this](std::optional<QString> error) {
        if (error)
            close(QStringLiteral("发送失败 · ") + *error);
    });
}

void ClientSession::sendPong(const QByteArray& payload)
{
    send(WebSocketFrame::encode(WebSocketFrame::Pong, payload));
}

void ClientSession::log(const QString& suffix) const
{
    Log(QStringLiteral("[LocalWS #") + QString::number(m_id) + u']' + suffix);
}
