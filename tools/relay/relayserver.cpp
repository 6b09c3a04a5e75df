#include "relayserver.h"

#include "relayprotocol.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>
#include <QTimer>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketServer>

#include <cstdio>

namespace {

// Ids name devices and desktops' sessions; the log shows only a short fingerprint of them.
QString fingerprint(const QString& id)
{
    return QString::fromLatin1(QCryptographicHash::hash(id.toUtf8(), QCryptographicHash::Sha256).toHex().left(8));
}

void logLine(const QString& line)
{
    const QByteArray bytes = QStringLiteral("[relay] ").toUtf8() + line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

qint64 now()
{
    return QDateTime::currentMSecsSinceEpoch();
}

QJsonObject relayEvent(const QString& type, const QJsonObject& data)
{
    return { { QStringLiteral("type"), type }, { QStringLiteral("timestamp"), now() },
        { QStringLiteral("data"), data } };
}

} // namespace

RelayServer::RelayServer(Options options, QObject* parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_server(new QWebSocketServer(QStringLiteral("tessory-relay"),
          m_options.tls ? QWebSocketServer::SecureMode : QWebSocketServer::NonSecureMode, this))
    , m_pingTimer(new QTimer(this))
{
    if (m_options.tls)
        m_server->setSslConfiguration(*m_options.tls);
    m_server->setHandshakeTimeout(10'000);
    connect(m_server, &QWebSocketServer::newConnection, this, &RelayServer::onNewConnection);
    connect(m_pingTimer, &QTimer::timeout, this, &RelayServer::onPingTimer);
}

RelayServer::~RelayServer() = default;

bool RelayServer::listen(QString* error)
{
    if (!m_server->listen(m_options.host, m_options.port)) {
        *error = m_server->errorString();
        return false;
    }
    m_pingTimer->start(m_options.pingIntervalMs);
    return true;
}

quint16 RelayServer::port() const
{
    return m_server->serverPort();
}

void RelayServer::onNewConnection()
{
    while (QWebSocket* socket = m_server->nextPendingConnection()) {
        socket->setParent(this);
        socket->setMaxAllowedIncomingMessageSize(m_options.maxMessageBytes);
        socket->setMaxAllowedIncomingFrameSize(m_options.maxMessageBytes);
        connect(socket, &QWebSocket::disconnected, this, [this, socket] { onGone(socket); });

        const QUrl url = socket->requestUrl();
        const QUrlQuery query(url);
        const QString id = query.queryItemValue(QStringLiteral("deviceId"), QUrl::FullyDecoded);
        const QString type = query.queryItemValue(QStringLiteral("deviceType"), QUrl::FullyDecoded);
        const QString sessionId = query.queryItemValue(QStringLiteral("sessionId"), QUrl::FullyDecoded);
        if (url.path() != RelayProtocol::path || id.isEmpty()
            || (type != RelayProtocol::pc && type != RelayProtocol::mobile)) {
            logLine(QStringLiteral("refused a connection without a usable path, deviceId or deviceType"));
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("bad relay address"));
            continue;
        }
        if (m_devices.size() >= m_options.maxDevices && !m_devices.contains(id)) {
            logLine(QStringLiteral("refused a connection: %1 devices connected").arg(m_devices.size()));
            socket->close(QWebSocketProtocol::CloseCodeAbnormalDisconnection, QStringLiteral("relay full"));
            continue;
        }
        if (type == RelayProtocol::pc && !sessionId.isEmpty()) {
            const Session session = m_sessions.value(sessionId);
            if (!session.pc.isEmpty() && session.pc != id) {
                logLine(QStringLiteral("refused desktop %1: session %2 has another desktop")
                            .arg(fingerprint(id), fingerprint(sessionId)));
                socket->close(
                    QWebSocketProtocol::CloseCode(RelayProtocol::closeSessionTaken), QStringLiteral("session in use"));
                continue;
            }
        }
        if (m_devices.contains(id)) {
            // The newest connection of a device wins: the old one is most likely dead.
            QWebSocket* old = m_devices[id].socket;
            onGone(old);
            old->close(QWebSocketProtocol::CloseCode(RelayProtocol::closeReplaced), QStringLiteral("replaced"));
        }

        Device& device = m_devices[id];
        device = Device { socket, id, type, QString(), true };
        m_deviceIds.insert(socket, id);
        connect(socket, &QWebSocket::textMessageReceived, this,
            [this, socket](const QString& text) { onText(socket, text); });
        connect(socket, &QWebSocket::binaryMessageReceived, this, [this, socket](const QByteArray& data) {
            QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            const QString text = decoder.decode(data);
            if (!decoder.hasError())
                onText(socket, text);
        });
        connect(socket, &QWebSocket::pong, this, [this, socket] {
            if (const QString id = m_deviceIds.value(socket); !id.isEmpty())
                m_devices[id].alive = true;
        });

        sendTo(device,
            relayEvent(QStringLiteral("connect_success"),
                { { QStringLiteral("deviceId"), id }, { QStringLiteral("sessionId"), sessionId } }));
        logCounts(QStringLiteral("%1 %2 connected").arg(type, fingerprint(id)));
        join(device, sessionId);
    }
}

void RelayServer::onGone(QWebSocket* socket)
{
    const QString id = m_deviceIds.take(socket);
    socket->deleteLater();
    if (id.isEmpty())
        return;
    auto it = m_devices.find(id);
    if (it == m_devices.end() || it->socket != socket)
        return;
    leave(*it);
    const QString type = it->type;
    m_devices.erase(it);
    logCounts(QStringLiteral("%1 %2 gone").arg(type, fingerprint(id)));
}

void RelayServer::onText(QWebSocket* socket, const QString& text)
{
    const QString id = m_deviceIds.value(socket);
    auto it = m_devices.find(id);
    if (id.isEmpty() || it == m_devices.end())
        return;
    Device& device = *it;
    device.alive = true;

    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    const QJsonObject message = document.object();
    const QString type = message.value(QStringLiteral("type")).toString();
    if (type == QLatin1String("message")) {
        forward(device, message);
    } else if (type == QLatin1String("heartbeat")) {
        sendTo(device,
            { { QStringLiteral("type"), QStringLiteral("heartbeat_response") },
                { QStringLiteral("timestamp"), now() } });
    } else if (type == QLatin1String("join_session")) {
        const QJsonValue sessionId
            = message.value(QStringLiteral("data")).toObject().value(QStringLiteral("sessionId"));
        if (sessionId.isString() && !sessionId.toString().isEmpty())
            join(device, sessionId.toString());
    }
}

void RelayServer::join(Device& device, const QString& sessionId)
{
    if (sessionId.isEmpty())
        return;
    if (device.sessionId == sessionId) {
        // A desktop re-joining its session after its phone left takes the next waiting phone.
        Session& session = m_sessions[sessionId];
        if (device.type == RelayProtocol::pc && session.mobile.isEmpty()) {
            promoteWaiting(session);
            pairIfComplete(sessionId, device.id);
        }
        return;
    }
    leave(device);
    Session& session = m_sessions[sessionId];
    if (device.type == RelayProtocol::pc) {
        if (!session.pc.isEmpty()) {
            logLine(QStringLiteral("desktop %1 cannot join session %2: it has a desktop")
                        .arg(fingerprint(device.id), fingerprint(sessionId)));
            return;
        }
        session.pc = device.id;
    } else if (session.mobile.isEmpty()) {
        session.mobile = device.id;
    } else {
        session.waiting << device.id;
    }
    device.sessionId = sessionId;
    logCounts(
        QStringLiteral("%1 %2 joined session %3").arg(device.type, fingerprint(device.id), fingerprint(sessionId)));
    pairIfComplete(sessionId, device.id);
}

void RelayServer::promoteWaiting(Session& session)
{
    while (session.mobile.isEmpty() && !session.waiting.isEmpty()) {
        const QString next = session.waiting.takeFirst();
        if (m_devices.contains(next))
            session.mobile = next;
    }
}

void RelayServer::pairIfComplete(const QString& sessionId, const QString& newcomerId)
{
    Session& session = m_sessions[sessionId];
    if (session.announced || session.pc.isEmpty() || session.mobile.isEmpty())
        return;
    session.announced = true;
    const QString otherId = newcomerId == session.pc ? session.mobile : session.pc;
    const QString otherType = newcomerId == session.pc ? RelayProtocol::mobile : RelayProtocol::pc;
    const QString newcomerType = newcomerId == session.pc ? RelayProtocol::pc : RelayProtocol::mobile;
    sendTo(newcomerId,
        relayEvent(QStringLiteral("device_matched"),
            { { QStringLiteral("matchedDeviceId"), otherId }, { QStringLiteral("matchedDeviceType"), otherType },
                { QStringLiteral("sessionId"), sessionId } }));
    sendTo(otherId,
        relayEvent(QStringLiteral("device_joined"),
            { { QStringLiteral("deviceId"), newcomerId }, { QStringLiteral("deviceType"), newcomerType },
                { QStringLiteral("sessionId"), sessionId } }));
    logLine(QStringLiteral("session %1 paired").arg(fingerprint(sessionId)));
}

void RelayServer::leave(Device& device)
{
    if (device.sessionId.isEmpty())
        return;
    const QString sessionId = std::exchange(device.sessionId, QString());
    auto it = m_sessions.find(sessionId);
    if (it == m_sessions.end())
        return;
    Session& session = *it;
    QString remaining;
    if (session.pc == device.id) {
        session.pc.clear();
        remaining = session.mobile;
    } else if (session.mobile == device.id) {
        session.mobile.clear();
        remaining = session.pc;
        // Without a desktop there is nobody to ask for the next phone: it moves up at once.
        if (session.pc.isEmpty())
            promoteWaiting(session);
    } else {
        session.waiting.removeAll(device.id);
    }
    if (session.announced && !remaining.isEmpty()) {
        sendTo(remaining,
            relayEvent(QStringLiteral("device_left"),
                { { QStringLiteral("deviceId"), device.id }, { QStringLiteral("deviceType"), device.type },
                    { QStringLiteral("sessionId"), sessionId } }));
    }
    if (session.pc.isEmpty() || session.mobile.isEmpty())
        session.announced = false;
    if (session.pc.isEmpty() && session.mobile.isEmpty() && session.waiting.isEmpty())
        m_sessions.erase(it);
}

void RelayServer::forward(Device& sender, QJsonObject message)
{
    QString target = message.value(QStringLiteral("targetDeviceId")).toString();
    if (target.isEmpty()) {
        const Session session = m_sessions.value(sender.sessionId);
        if (session.announced)
            target = sender.id == session.pc ? session.mobile : (sender.id == session.mobile ? session.pc : QString());
    }
    auto it = m_devices.find(target);
    if (target.isEmpty() || it == m_devices.end()) {
        ++m_dropped;
        return;
    }
    message.insert(QStringLiteral("fromDeviceId"), sender.id);
    message.insert(QStringLiteral("fromDeviceType"), sender.type);
    sendTo(*it, message);
}

void RelayServer::sendTo(const QString& deviceId, const QJsonObject& message)
{
    auto it = m_devices.find(deviceId);
    if (it != m_devices.end())
        sendTo(*it, message);
}

void RelayServer::sendTo(Device& device, const QJsonObject& message)
{
    if (quint64(device.socket->bytesToWrite()) > m_options.maxMessageBytes) {
        ++m_dropped;
        return;
    }
    device.socket->sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
    if (message.value(QStringLiteral("type")) == QJsonValue(QStringLiteral("message")))
        ++m_forwarded;
}

void RelayServer::onPingTimer()
{
    QList<QWebSocket*> dead;
    for (Device& device : m_devices) {
        if (!device.alive) {
            dead << device.socket;
            continue;
        }
        device.alive = false;
        device.socket->ping();
    }
    for (QWebSocket* socket : dead) {
        logLine(QStringLiteral("dropping a device that answered no ping"));
        onGone(socket);
        socket->abort();
    }
}

void RelayServer::logCounts(const QString& event)
{
    logLine(QStringLiteral("%1 (devices=%2 sessions=%3 forwarded=%4 dropped=%5)")
                .arg(event)
                .arg(m_devices.size())
                .arg(m_sessions.size())
                .arg(m_forwarded)
                .arg(m_dropped));
}
