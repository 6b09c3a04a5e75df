// The traffic half of RelayServer: messages from devices, forwarding, and what waits to go out to receivers.
#include "relayconnection.h"
#include "relayengine.h"
#include "relaylog.h"
#include "relaymessage.h"
#include "relaymetrics.h"
#include "relayprotocol.h"

using namespace RelayServerDetail;
using RelayLog::fingerprint;

// Handles one message from a device. Whatever its type, it counts as a sign of life, so a busy
// device is not cut for a late pong.
void RelayServer::onText(Connection& connection, const QByteArray& utf8)
{
    if (connection.closing)
        return;
    connection.alive = true;
    const RelayMessage message = RelayMessage::read(utf8);
    if (message.type == "message") {
        if (connection.accepted)
            forward(connection, utf8, message);
        else
            m_metrics.dropped(QStringLiteral("not_admitted"));
    } else if (message.type == "heartbeat") {
        // Answered even before admission; sendText() then holds the reply until connect_success
        // has gone out.
        sendText(connection,
            compact({ { QStringLiteral("type"), QStringLiteral("heartbeat_response") },
                { QStringLiteral("timestamp"), now() } }));
    } else if (message.type == "join_session") {
        // The full parse is kept for this rare type; ordinary messages go by what
        // RelayMessage::read() found.
        const QJsonValue sessionId = QJsonDocument::fromJson(utf8)
                                         .object()
                                         .value(QStringLiteral("data"))
                                         .toObject()
                                         .value(QStringLiteral("sessionId"));
        if (connection.accepted && sessionId.isString() && !sessionId.toString().isEmpty()
            && sessionId.toString().size() <= maxIdLength)
            joinSession(connection, sessionId.toString());
    }
}

// Asks the engine to pair the device under a session. A refusal is only logged: the device stays
// connected and, if it had no session, remains subject to the join deadline.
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
                // m_sessions counts a pc once it has a session: from none to "A" adds one, from
                // "A" to "B" changes nothing.
                if (joined.type == RelayProtocol::pc)
                    m_sessions += (joined.sessionId.isEmpty() ? 1 : 0);
                joined.sessionId = sessionId;
                // The partner came from the previous session, so messages without a target must no
                // longer go to it.
                if (!std::exchange(joined.partner, QString()).isEmpty())
                    --m_paired;
            }
            updateGauges();
        });
}

// Sends to the named target, or to the partner if none is named. A receiver on this instance is
// served directly; otherwise the engine gets a copy, and its answer decides whether the message
// counts as dropped.
void RelayServer::forward(Connection& sender, const QByteArray& utf8, const RelayMessage& message)
{
    const QString& target = message.target.isEmpty() ? sender.partner : message.target;
    if (target.isEmpty()) {
        ++m_dropped;
        m_metrics.dropped(QStringLiteral("no_receiver"));
        return;
    }
    // The sender's bytes up to the closing brace, then its identity; a device that named a sender itself is
    // rebuilt with the relay's word for it.
    QByteArray rebuilt;
    QByteArrayView body = QByteArrayView(utf8).first(message.end);
    QByteArrayView tail = sender.senderTail;
    // Appending the tail would leave two fromDeviceId keys in the object. insert() replaces the
    // device's own: "b" sent by device "a" goes out as "a". The tail is then emptied, since the
    // identity is already inside.
    if (message.namesSender) {
        QJsonObject object = QJsonDocument::fromJson(utf8).object();
        object.insert(QStringLiteral("fromDeviceId"), sender.id);
        object.insert(QStringLiteral("fromDeviceType"), sender.type);
        rebuilt = compact(object);
        body = rebuilt;
        tail = QByteArrayView();
    }
    if (Connection* local = m_current.value(target)) {
        // Having reached someone exempts the sender from the join deadline in onHousekeeping().
        sender.attached = true;
        sendText(*local, body, tail, true);
        return;
    }
    const qint64 size = body.size() + tail.size();
    // There is no local receiver to drop in exchange for room, so the message itself is given up.
    // With a budget of 256 MiB and 250 MiB waiting, one of 6 MiB still passes and one of 10 MiB
    // does not.
    if (m_engine.bufferedBytes() + m_buffered + size > m_options.sendBudgetBytes) {
        ++m_dropped;
        m_metrics.dropped(QStringLiteral("budget"));
        return;
    }
    // A real copy is needed here: body and tail only point into buffers that may be gone by the
    // time the engine answers.
    QByteArray text;
    text.reserve(size);
    text.append(body).append(tail);
    // A connection of that id still being admitted here gets it only if nobody holds the id elsewhere: it may be
    // a stranger the engine is about to refuse while the device itself is on another instance.
    const Connection* admitting = m_admitting.value(target);
    // Sender and fallback receiver are captured as tokens, because either may have gone when the
    // answer comes.
    m_engine.send(target, text,
        [this, token = sender.token, admitting = admitting ? admitting->token : QString(), text](bool delivered) {
            if (!delivered && !admitting.isEmpty()) {
                auto it = m_connections.find(admitting);
                if (it != m_connections.end() && !it->second->closing) {
                    sendText(*it->second, text, {}, true);
                    delivered = true;
                }
            }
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

// An accepted connection goes before one still being admitted under the same id, so a newcomer
// gets nothing meant for the device until the engine has let it in.
RelayServer::Connection* RelayServer::receiver(const QString& id) const
{
    if (Connection* current = m_current.value(id))
        return current;
    return m_admitting.value(id);
}

void RelayServer::onDeliver(const QString& id, const QByteArray& text)
{
    if (Connection* connection = receiver(id))
        sendText(*connection, text, {}, true);
    else
        m_metrics.dropped(QStringLiteral("no_receiver"));
}

// Passes a pairing event on to the device and keeps its partner up to date.
void RelayServer::onEvent(const QString& id, const RelayEvent& event)
{
    Connection* connection = receiver(id);
    if (!connection)
        return;
    // The other party is remembered for messages that name no target.
    const bool paired = !connection->partner.isEmpty();
    if (event.type == QLatin1String("device_left")) {
        // A departure clears the partner only if it is the one remembered; a late notice about an
        // earlier partner leaves the present one in place.
        if (connection->partner == event.otherId)
            connection->partner.clear();
    } else {
        connection->partner = event.otherId;
    }
    // Gaining a partner adds one, losing it takes one off, swapping one for another adds nothing.
    // This comes before sendText(), which may drop the connection and have detach() take the pair
    // off again.
    if (connection->accepted)
        m_paired += int(!connection->partner.isEmpty()) - int(paired);
    const bool matched = event.type == QLatin1String("device_matched");
    QJsonObject data { { matched ? QStringLiteral("matchedDeviceId") : QStringLiteral("deviceId"), event.otherId },
        { matched ? QStringLiteral("matchedDeviceType") : QStringLiteral("deviceType"), event.otherType },
        { QStringLiteral("sessionId"), event.sessionId } };
    sendText(*connection, compact(relayEvent(event.type, data)));
    updateGauges();
}

// The token must match as well as the id, so a kick meant for an older connection cannot hit the
// one that replaced it.
void RelayServer::onKick(const QString& id, const QString& token, int code, const QString& reason)
{
    auto it = m_connections.find(token);
    if (it == m_connections.end() || it->second->id != id || it->second->closing)
        return;
    RelayLog::line(QStringLiteral("%1 %2 replaced").arg(it->second->type, fingerprint(id)));
    drop(*it->second, code, reason, QStringLiteral("replaced"));
}

// The common way out to a device: it holds or sends the text, then applies the receiver's own
// limit and the shared budget. The connection may be closing on return, but its record is still
// valid.
void RelayServer::sendText(Connection& connection, QByteArrayView body, QByteArrayView tail, bool forwarded)
{
    if (connection.closing)
        return;
    const qint64 size = body.size() + tail.size();
    if (!connection.accepted) {
        // Copied because the views need not outlive this call. Held bytes count towards the same
        // limits as unsent ones, so a slow admission cannot pile up texts without bound.
        QByteArray text;
        text.reserve(size);
        connection.held << text.append(body).append(tail);
        connection.heldBytes += size;
    } else {
        connection.socket->sendText(body, tail);
        if (forwarded) {
            ++m_forwarded;
            m_metrics.forwarded(double(size));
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
    // Needed even after the drop above, since a dropped receiver's unsent bytes stay in the total
    // until they are taken or written off.
    enforceBudget();
}

// Brings the connection's share of m_buffered up to date by adding the difference: from 1000 bytes
// to 400 takes 600 off the total. A shrinking share makes room, so waiting readers are tried
// again.
void RelayServer::account(Connection& connection)
{
    // enforceBudget() has already written this connection off; counting it again would bring its
    // bytes back into the total.
    if (!connection.counted)
        return;
    const qint64 buffered = connection.socket->bytesToWrite() + connection.heldBytes;
    m_buffered += buffered - connection.buffered;
    if (buffered < std::exchange(connection.buffered, buffered))
        resumeReaders();
    m_metrics.setBuffered(double(m_buffered + m_engine.bufferedBytes()));
}

// Frees room until the total fits. Dropping a receiver alone frees nothing at once; if the total
// is still too high, the next pass finds it among the closing ones and writes its bytes off. With
// a budget of 256 and backlogs of 200 and 60, the first is dropped, then written off, and the
// second stays.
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
            // Queued because this can run inside a message signal from that very socket, when a
            // device's own message spends the budget.
            QMetaObject::invokeMethod(closing->socket, &RelaySocket::abort, Qt::QueuedConnection);
        } else if (furthest) {
            RelayLog::line(QStringLiteral("dropping %1 %2: the send budget is spent, %3 bytes of it theirs")
                               .arg(furthest->type, fingerprint(furthest->id))
                               .arg(furthest->buffered));
            drop(*furthest, RelayProtocol::closeTryAgainLater, QStringLiteral("relay send budget spent"),
                QStringLiteral("budget"));
        } else {
            // No connection has bytes left to give up; what remains over the budget is the
            // engine's and cannot be freed here.
            break;
        }
    }
    m_metrics.setBuffered(double(m_buffered + m_engine.bufferedBytes()));
}

// Decides whether a socket may take in that many more bytes. On false the socket is put in the
// waiting list, and resumeReaders() wakes it later.
bool RelayServer::mayRead(RelaySocket& socket, qint64 bytes)
{
    if (m_buffered + m_engine.bufferedBytes() + m_reading + bytes <= m_options.sendBudgetBytes)
        return true;
    // One device at a time goes on reading past the budget, so that a message larger than what is left of it
    // still comes through; forwarding it drops the receivers furthest behind.
    if (!m_pastBudget || m_pastBudget == &socket) {
        m_pastBudget = &socket;
        return true;
    }
    m_waitingReaders << &socket;
    return false;
}

// Keeps the sum of bytes held in messages being read; a negative delta means some were let go. The
// place past the budget is freed only when its socket holds nothing more, so that a message begun
// there can be finished.
void RelayServer::holding(RelaySocket& socket, qint64 delta)
{
    m_reading += delta;
    if (&socket == m_pastBudget && socket.heldBytes() == 0)
        m_pastBudget = nullptr;
    if (delta < 0)
        resumeReaders();
}

// Wakes the waiting sockets from the event loop, not in the middle of the send or accounting that
// made room. The flag folds many calls into a single round.
void RelayServer::resumeReaders()
{
    if (m_waitingReaders.isEmpty() || m_resumeQueued)
        return;
    m_resumeQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_resumeQueued = false;
            // The list is swapped out first: a socket refused again by mayRead() adds itself to
            // the new list, not to the one being walked. The guarded pointers skip sockets deleted
            // while they waited.
            const QList<QPointer<RelaySocket>> waiting = std::exchange(m_waitingReaders, {});
            for (const QPointer<RelaySocket>& socket : waiting)
                if (socket)
                    socket->resumeReading();
        },
        Qt::QueuedConnection);
}
