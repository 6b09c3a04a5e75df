// The traffic half of RelayServer: messages from devices, forwarding, and what waits to go out to receivers.
#include "relayconnection.h"
#include "relayengine.h"
#include "relaylog.h"
#include "relaymetrics.h"
#include "relayprotocol.h"

using namespace RelayServerDetail;
using RelayLog::fingerprint;

void RelayServer::onText(Connection& connection, const QByteArray& utf8)
{
    if (connection.closing)
        return;
    connection.alive = true;
    const QJsonDocument document = QJsonDocument::fromJson(utf8);
    QJsonObject message = document.object();
    const QString type = message.value(QStringLiteral("type")).toString();
    if (type == QLatin1String("message")) {
        if (connection.accepted)
            forward(connection, std::move(message));
        else
            m_metrics.dropped(QStringLiteral("not_admitted"));
    } else if (type == QLatin1String("heartbeat")) {
        sendText(connection,
            compact({ { QStringLiteral("type"), QStringLiteral("heartbeat_response") },
                { QStringLiteral("timestamp"), now() } }));
    } else if (type == QLatin1String("join_session")) {
        const QJsonValue sessionId
            = message.value(QStringLiteral("data")).toObject().value(QStringLiteral("sessionId"));
        if (connection.accepted && sessionId.isString() && !sessionId.toString().isEmpty()
            && sessionId.toString().size() <= maxIdLength)
            joinSession(connection, sessionId.toString());
    }
}

void RelayServer::joinSession(Connection& connection, const QString& sessionId)
{
    m_engine.join(connection.id, connection.token, sessionId,
        [this, token = connection.token, sessionId](const Verdict& verdict) {
            auto it = m_connections.find(token);
            if (it == m_connections.end() || it->second->closing)
                return;
            Connection& joined = *it->second;
            if (!verdict.accepted()) {
                RelayLog::line(QStringLiteral("%1 %2 cannot join session %3: %4")
                                   .arg(joined.type, fingerprint(joined.id), fingerprint(sessionId), verdict.reason));
                return;
            }
            setUnjoined(joined, false);
            if (joined.sessionId != sessionId) {
                if (joined.type == RelayProtocol::pc)
                    m_sessions += (joined.sessionId.isEmpty() ? 1 : 0);
                joined.sessionId = sessionId;
                if (!std::exchange(joined.partner, QString()).isEmpty())
                    --m_paired;
            }
            updateGauges();
        });
}

void RelayServer::forward(Connection& sender, QJsonObject message)
{
    QString target = message.value(QStringLiteral("targetDeviceId")).toString();
    if (target.isEmpty())
        target = sender.partner;
    if (target.isEmpty()) {
        ++m_dropped;
        m_metrics.dropped(QStringLiteral("no_receiver"));
        return;
    }
    message.insert(QStringLiteral("fromDeviceId"), sender.id);
    message.insert(QStringLiteral("fromDeviceType"), sender.type);
    const QByteArray text = compact(message);
    if (Connection* local = receiver(target)) {
        sender.attached = true;
        sendText(*local, text, true);
        return;
    }
    if (m_engine.bufferedBytes() + m_buffered + text.size() > m_options.sendBudgetBytes) {
        ++m_dropped;
        m_metrics.dropped(QStringLiteral("budget"));
        return;
    }
    m_engine.send(target, text, [this, token = sender.token](bool delivered) {
        if (!delivered) {
            ++m_dropped;
            m_metrics.dropped(QStringLiteral("no_receiver"));
            return;
        }
        auto it = m_connections.find(token);
        if (it != m_connections.end())
            it->second->attached = true;
    });
}

RelayServer::Connection* RelayServer::receiver(const QString& id) const
{
    if (Connection* current = m_current.value(id))
        return current;
    return m_admitting.value(id);
}

void RelayServer::onDeliver(const QString& id, const QByteArray& text)
{
    if (Connection* connection = receiver(id))
        sendText(*connection, text, true);
    else
        m_metrics.dropped(QStringLiteral("no_receiver"));
}

void RelayServer::onEvent(const QString& id, const RelayEvent& event)
{
    Connection* connection = receiver(id);
    if (!connection)
        return;
    // The other party is remembered for messages that name no target.
    const bool paired = !connection->partner.isEmpty();
    if (event.type == QLatin1String("device_left")) {
        if (connection->partner == event.otherId)
            connection->partner.clear();
    } else {
        connection->partner = event.otherId;
    }
    if (connection->accepted)
        m_paired += int(!connection->partner.isEmpty()) - int(paired);
    const bool matched = event.type == QLatin1String("device_matched");
    QJsonObject data { { matched ? QStringLiteral("matchedDeviceId") : QStringLiteral("deviceId"), event.otherId },
        { matched ? QStringLiteral("matchedDeviceType") : QStringLiteral("deviceType"), event.otherType },
        { QStringLiteral("sessionId"), event.sessionId } };
    sendText(*connection, compact(relayEvent(event.type, data)));
    updateGauges();
}

void RelayServer::onKick(const QString& id, const QString& token, int code, const QString& reason)
{
    auto it = m_connections.find(token);
    if (it == m_connections.end() || it->second->id != id || it->second->closing)
        return;
    RelayLog::line(QStringLiteral("%1 %2 replaced").arg(it->second->type, fingerprint(id)));
    drop(*it->second, code, reason, QStringLiteral("replaced"));
}

void RelayServer::sendText(Connection& connection, const QByteArray& utf8, bool forwarded)
{
    if (connection.closing)
        return;
    if (!connection.accepted) {
        connection.held << utf8;
        connection.heldBytes += utf8.size();
    } else {
        connection.socket->sendTextMessage(QString::fromUtf8(utf8));
        if (forwarded) {
            ++m_forwarded;
            m_metrics.forwarded(utf8.size());
        }
    }
    account(connection);
    if (connection.buffered > m_options.maxBacklogBytes) {
        RelayLog::line(QStringLiteral("dropping %1 %2: %3 bytes not taken")
                           .arg(connection.type, fingerprint(connection.id))
                           .arg(connection.buffered));
        drop(connection, RelayProtocol::closeTryAgainLater, QStringLiteral("receiver too far behind"),
            QStringLiteral("backlog"));
    }
    enforceBudget();
}

void RelayServer::account(Connection& connection)
{
    if (!connection.counted)
        return;
    const qint64 buffered = connection.socket->bytesToWrite() + connection.heldBytes;
    m_buffered += buffered - connection.buffered;
    connection.buffered = buffered;
    m_metrics.setBuffered(double(m_buffered + m_engine.bufferedBytes()));
}

void RelayServer::enforceBudget()
{
    while (m_buffered + m_engine.bufferedBytes() > m_options.sendBudgetBytes) {
        // Receivers already dropped are cut off first (their close frame waits behind what they did not take),
        // then the one furthest behind is dropped.
        Connection* closing = nullptr;
        Connection* furthest = nullptr;
        for (auto& [token, connection] : m_connections) {
            Connection*& slot = connection->closing ? closing : furthest;
            if (connection->buffered > 0 && (!slot || connection->buffered > slot->buffered))
                slot = connection.get();
        }
        if (closing) {
            m_buffered -= std::exchange(closing->buffered, 0);
            closing->counted = false;
            QMetaObject::invokeMethod(closing->socket, &QWebSocket::abort, Qt::QueuedConnection);
        } else if (furthest) {
            RelayLog::line(QStringLiteral("dropping %1 %2: the send budget is spent, %3 bytes of it theirs")
                               .arg(furthest->type, fingerprint(furthest->id))
                               .arg(furthest->buffered));
            drop(*furthest, RelayProtocol::closeTryAgainLater, QStringLiteral("relay send budget spent"),
                QStringLiteral("budget"));
        } else {
            break;
        }
    }
    m_metrics.setBuffered(double(m_buffered + m_engine.bufferedBytes()));
}
