/*
 * Takes in device connections and looks after them until their sockets have gone. A new socket is
 * checked against the address rules and limits, gets a record keyed by a fresh token, and waits
 * for the engine's verdict; onAdmitted() then makes it the holder of its id or drops it. Closing
 * runs in two steps: detach() takes the connection out of the counts and lookups at once, while
 * the record itself lives until the queued onGone() erases it. Timers cut devices that fall silent
 * or join no session in time. Engine callbacks find their connection again by token, since it may
 * have gone in the meantime.
 */
#include "relayserver.h"

#include "relayconnection.h"

#include "relayacceptor.h"
#include "relayengine.h"
#include "relaylistener.h"
#include "relaylog.h"
#include "relaymetrics.h"
#include "relayprotocol.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>
#include <QUrlQuery>

#include <unistd.h>

using RelayLog::fingerprint;

namespace {

// Milliseconds since the first call, unaffected by changes to the wall clock. Only differences
// between two readings mean anything, such as a connection's age against the join deadline.
qint64 monotonic()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return clock.elapsed();
}

constexpr int closeGoingAway = 1001;
constexpr int closePolicyViolated = 1008;

// A string as a JSON value, quotes and escapes included.
QByteArray jsonString(const QString& text)
{
    // QJsonDocument takes an array or object at the top, so the text is wrapped in an array and
    // the brackets are cut off again: a"b becomes ["a\"b"] and then "a\"b".
    const QByteArray array = QJsonDocument(QJsonArray { text }).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

// The alphabet is plain ASCII, so toLatin1() loses no character when onNewConnection() hashes the
// key.
bool isDesktopKey(const QString& key)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-]{43}$"));
    return pattern.match(key).hasMatch();
}

} // namespace

using namespace RelayServerDetail;

// The acceptor's limits are read from m_options, since the parameter has been moved from by then.
// That relies on m_options being declared before m_server. The timers are only created here;
// listen() starts them.
RelayServer::RelayServer(Options options, RelayEngine& engine, RelayMetrics& metrics, QObject* parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_engine(engine)
    , m_metrics(metrics)
    , m_server(new RelayAcceptor(m_options.tls, { qint64(m_options.maxMessageBytes), 10'000 }, *this, this))
    , m_pingTimer(new QTimer(this))
    , m_housekeeping(new QTimer(this))
{
    // With the default 16 MiB message limit this gives each receiver a backlog of 32 MiB.
    if (m_options.maxBacklogBytes <= 0)
        m_options.maxBacklogBytes = qint64(2 * m_options.maxMessageBytes);
    connect(m_server, &RelayAcceptor::newConnection, this, &RelayServer::onNewConnection);
    connect(m_server, &RelayAcceptor::acceptError, this, [this](QAbstractSocket::SocketError) {
        // Out of descriptors: Qt stops accepting; try again once some connections have gone.
        RelayLog::line(QStringLiteral("cannot accept a connection: %1").arg(m_server->errorString()));
        m_metrics.closed(QStringLiteral("accept_error"));
        // The acceptor is the timer's context, so the retry is cancelled if the acceptor is
        // destroyed within the 200 ms.
        QTimer::singleShot(200, m_server, [server = m_server] { server->resumeAccepting(); });
    });
    connect(m_pingTimer, &QTimer::timeout, this, &RelayServer::onPingTimer);
    connect(m_housekeeping, &QTimer::timeout, this, &RelayServer::onHousekeeping);
    connect(&m_engine, &RelayEngine::kick, this, &RelayServer::onKick);
    connect(&m_engine, &RelayEngine::event, this, &RelayServer::onEvent);
    connect(&m_engine, &RelayEngine::deliver, this, &RelayServer::onDeliver);
    // Looked up by token rather than id: the id may already belong to a newer connection, which
    // must not be closed for the older one's lost session.
    connect(&m_engine, &RelayEngine::lost, this, [this](const QString&, const QString& token) {
        auto it = m_connections.find(token);
        if (it != m_connections.end() && !it->second->closing)
            drop(*it->second, RelayProtocol::closeTryAgainLater, QStringLiteral("session expired"),
                QStringLiteral("expired"));
    });
    connect(&m_engine, &RelayEngine::readyChanged, this, [this](bool ready) {
        m_metrics.setStoreConnected(ready);
        if (ready)
            return;
        // Without the shared store nobody can be paired or reached: devices reconnect, through the balancer
        // perhaps to an instance that has it.
        QList<Connection*> all;
        // The connections are collected first because drop() calls into the socket and the engine,
        // which should not happen while the map is being walked.
        for (auto& [token, connection] : m_connections)
            if (!connection->closing)
                all << connection.get();
        for (Connection* connection : all)
            drop(*connection, RelayProtocol::closeTryAgainLater, QStringLiteral("relay unavailable"),
                QStringLiteral("unavailable"));
    });
    m_metrics.setBudget(double(m_options.sendBudgetBytes));
    m_metrics.setMaxDevices(m_options.maxDevices);
}

RelayServer::~RelayServer()
{
    // Sockets report what they held to this server as they go: they go while it is whole.
    delete m_server;
    // Left to the QObject base, the sockets would be deleted only after the maps and counters that
    // their reports touch had been destroyed. onNewConnection() makes each socket a direct child,
    // refused ones included, so this finds them.
    qDeleteAll(findChildren<RelaySocket*>(Qt::FindDirectChildrenOnly));
}

// Opens the listening socket and starts both timers. On failure it returns false with the reason
// in error, which must not be null.
bool RelayServer::listen(QString* error)
{
    const int fd = RelayListener::open(m_options.host, m_options.port, m_options.reusePort, error);
    if (fd < 0)
        return false;
    // The descriptor belongs to the acceptor only once this succeeds; until then it has to be
    // closed here or it leaks.
    if (!m_server->setSocketDescriptor(fd)) {
        *error = m_server->errorString();
        ::close(fd);
        return false;
    }
    m_pingTimer->start(m_options.pingIntervalMs);
    // A quarter of the deadline, kept between 10 ms and 1 s: 30000 gives 7500 and so 1000, 200
    // gives 50, 20 gives 5 and so 10. A late device thus outstays its deadline by about one tick.
    m_housekeeping->start(std::clamp(m_options.joinDeadlineMs / 4, 10, 1000));
    return true;
}

quint16 RelayServer::port() const
{
    return m_server->serverPort();
}

// For sockets that have no Connection yet; those that have one go through drop(). Since m_bySocket
// does not know the socket, onGone() merely deletes it and counts no second close.
void RelayServer::refuse(
    RelaySocket* socket, int code, const QString& reason, const QString& metric, const QString& log)
{
    RelayLog::line(log);
    m_metrics.closed(metric);
    socket->close(code, reason);
    // A refused socket is not ours to keep: it goes even if the device never takes the close.
    QTimer::singleShot(m_options.dropGraceMs, socket, &RelaySocket::abort);
}

void RelayServer::onNewConnection()
{
    // Each refusal continues with the next pending socket, so one bad connection does not hold up
    // those behind it.
    while (RelaySocket* socket = m_server->nextPendingConnection()) {
        socket->setParent(this);
        // Queued, so that a connection never goes while the relay is in the middle of serving it.
        connect(
            socket, &RelaySocket::disconnected, this, [this, socket] { onGone(socket); }, Qt::QueuedConnection);

        const QUrl url = socket->requestUrl();
        const QUrlQuery query(url);
        const QString id = query.queryItemValue(QStringLiteral("deviceId"), QUrl::FullyDecoded);
        const QString type = query.queryItemValue(QStringLiteral("deviceType"), QUrl::FullyDecoded);
        const QString sessionId = query.queryItemValue(QStringLiteral("sessionId"), QUrl::FullyDecoded);
        const QString key = query.queryItemValue(QStringLiteral("desktopKey"), QUrl::FullyDecoded);
        const QString address = socket->peerAddress().toString();
        // An empty sessionId is allowed: such a device can send join_session later and counts as
        // unjoined until then.
        if (url.path() != RelayProtocol::path || id.isEmpty() || id.size() > maxIdLength
            || sessionId.size() > maxIdLength || (type != RelayProtocol::pc && type != RelayProtocol::mobile)) {
            refuse(socket, closePolicyViolated, QStringLiteral("bad relay address"), QStringLiteral("bad_address"),
                QStringLiteral("refused a connection without a usable path, deviceId or deviceType"));
            continue;
        }
        // A pc that brings a key may name no session but its own id: pc "a" passes with session
        // "a" or none and is refused with session "b". A mobile with a key may name a different
        // session.
        if (!key.isEmpty()
            && (!isDesktopKey(key) || (type == RelayProtocol::pc && !sessionId.isEmpty() && sessionId != id))) {
            refuse(socket, closePolicyViolated, QStringLiteral("bad relay address"), QStringLiteral("bad_address"),
                QStringLiteral("refused %1 %2: a malformed desktop key, or one for another session")
                    .arg(type, fingerprint(id)));
            continue;
        }
        if (m_shuttingDown || !m_engine.ready()) {
            refuse(socket, RelayProtocol::closeTryAgainLater, QStringLiteral("relay unavailable"),
                QStringLiteral("unavailable"), QStringLiteral("refused a connection: the relay is not serving"));
            continue;
        }
        // The size includes connections still being admitted or closing. An id that is already
        // connected here gets past the limit, because the newcomer will take the older
        // connection's place; otherwise a full relay would lock out its own devices when they
        // reconnect.
        if (int(m_connections.size()) >= m_options.maxDevices && !m_current.contains(id)) {
            refuse(socket, RelayProtocol::closeTryAgainLater,
                QStringLiteral("relay full: %1 devices connected").arg(m_connections.size()), QStringLiteral("full"),
                QStringLiteral("refused a connection: %1 devices connected").arg(m_connections.size()));
            continue;
        }
        // With a limit of 8, the ninth connection without a session from one address is refused.
        // Devices that name a session in the URL are not counted.
        if (sessionId.isEmpty() && m_unjoinedByAddress.value(address) >= m_options.maxUnjoinedPerAddress) {
            refuse(socket, RelayProtocol::closeTryAgainLater,
                QStringLiteral("too many connections without a session from this address"),
                QStringLiteral("address_limit"),
                QStringLiteral("refused a connection: %1 without a session from one address")
                    .arg(m_unjoinedByAddress.value(address)));
            continue;
        }

        // m_connections owns the record; the other containers hold plain pointers to it and must
        // let go before it is erased. Being on the heap, it keeps its address when the map
        // rehashes.
        auto owned = std::make_unique<Connection>();
        Connection& connection = *owned;
        connection.socket = socket;
        connection.token = m_engine.newToken();
        connection.id = id;
        connection.type = type;
        connection.address = address;
        // Built once per connection so that forward() need not parse a message to add the sender.
        // It opens with a comma and ends with the closing brace, to follow a JSON object cut off
        // just before its own brace.
        connection.senderTail = ",\"fromDeviceId\":" + jsonString(id) + ",\"fromDeviceType\":" + jsonString(type) + '}';
        connection.openedAt = monotonic();
        m_connections.emplace(connection.token, std::move(owned));
        m_bySocket.insert(socket, &connection);
        // A second connection with the same id overwrites the first one's entry here, which is why
        // entries are removed only after comparing the pointer.
        m_admitting.insert(id, &connection);
        if (sessionId.isEmpty())
            setUnjoined(connection, true);

        // The handlers look the record up through m_bySocket instead of capturing it: onGone()
        // erases the record while the socket still waits for deleteLater().
        connect(socket, &RelaySocket::message, this, [this, socket](const QByteArray& utf8) {
            if (Connection* connection = m_bySocket.value(socket))
                onText(*connection, utf8);
        });
        connect(socket, &RelaySocket::pong, this, [this, socket] {
            if (Connection* connection = m_bySocket.value(socket))
                connection->alive = true;
        });
        connect(socket, &RelaySocket::bytesWritten, this, [this, socket] {
            if (Connection* connection = m_bySocket.value(socket))
                account(*connection);
        });

        // The engine gets only the SHA-256 of the key, in hex. An empty keyHash means the device
        // sent no key.
        DeviceClaim claim { id, type, sessionId, QByteArray(), connection.token };
        if (!key.isEmpty())
            claim.keyHash = QCryptographicHash::hash(key.toLatin1(), QCryptographicHash::Sha256).toHex();
        m_engine.admit(claim, [this, token = connection.token, id, sessionId](const Verdict& verdict) {
            onAdmitted(token, id, sessionId, verdict);
        });
    }
}

// Receives the engine's verdict, possibly long after the connection closed. Acceptance here is the
// one place where a connection enters m_current and the gauges, and detach() undoes just that.
void RelayServer::onAdmitted(const QString& token, const QString& id, const QString& sessionId, const Verdict& verdict)
{
    auto it = m_connections.find(token);
    if (it == m_connections.end() || it->second->closing) {
        // The device went while the engine decided: what it registered goes too.
        if (verdict.accepted())
            m_engine.release(id, token);
        return;
    }
    Connection& connection = *it->second;
    if (m_admitting.value(id) == &connection)
        m_admitting.remove(id);
    if (!verdict.accepted()) {
        const QString metric = verdict.code == RelayProtocol::closeKeyRefused
            ? (verdict.reason == RelayProtocol::keyRequired ? QStringLiteral("key_required")
                                                            : QStringLiteral("key_mismatch"))
            : verdict.code == RelayProtocol::closeSessionTaken ? QStringLiteral("session_in_use")
                                                               : QStringLiteral("refused");
        RelayLog::line(QStringLiteral("refused %1 %2: %3").arg(connection.type, fingerprint(id), verdict.reason));
        drop(connection, verdict.code, verdict.reason, metric);
        return;
    }
    // The older connection leaves m_current and the counts before the new one enters, so an id is
    // not counted twice. Its record stays valid until its socket is gone.
    if (Connection* older = m_current.value(id); older && older != &connection)
        drop(*older, RelayProtocol::closeReplaced, RelayProtocol::replaced, QStringLiteral("replaced"));
    // Must be set before anything is sent below, because sendText() puts texts for an unaccepted
    // connection into held instead of on the socket.
    connection.accepted = true;
    connection.sessionId = sessionId;
    m_current.insert(id, &connection);
    m_metrics.connected(connection.type, 1);
    m_sessions += int(connection.type == RelayProtocol::pc && !sessionId.isEmpty());
    // onEvent() may have set a partner before admission but leaves the count alone until then, so
    // the pair is added here.
    m_paired += int(!connection.partner.isEmpty());
    updateGauges();
    // connect_success comes first; what the engine sent meanwhile follows in order.
    const QList<QByteArray> held = std::exchange(connection.held, {});
    // Cleared before sending, since account() adds heldBytes to the socket's unsent bytes and
    // would otherwise count the same texts twice.
    connection.heldBytes = 0;
    sendText(connection,
        compact(relayEvent(QStringLiteral("connect_success"),
            { { QStringLiteral("deviceId"), id }, { QStringLiteral("sessionId"), sessionId } })));
    for (const QByteArray& text : held)
        sendText(connection, text);
    logCounts(QStringLiteral("%1 %2 connected").arg(connection.type, fingerprint(id)));
}

// Runs from the event loop after a socket has disconnected, and is the only place where a record
// is destroyed. Other code may therefore go on using a Connection reference after drop().
void RelayServer::onGone(RelaySocket* socket)
{
    socket->deleteLater();
    Connection* connection = m_bySocket.take(socket);
    if (!connection)
        return;
    // Not closing yet means the device left by itself; in the other cases the reason was counted
    // when the connection was dropped.
    if (!connection->closing) {
        m_metrics.closed(QStringLiteral("device"));
        detach(*connection);
    }
    // Gives back what the connection still had in the total; this is zero if enforceBudget() has
    // already written it off.
    m_buffered -= connection->buffered;
    const QString event = QStringLiteral("%1 %2 gone").arg(connection->type, fingerprint(connection->id));
    const bool wasAccepted = connection->accepted;
    m_connections.erase(connection->token);
    if (wasAccepted)
        logCounts(event);
    m_metrics.setBuffered(double(m_buffered));
}

// Takes the connection out of service but leaves its record and its unsent bytes in place for
// onGone(). It must run once per connection, as a second run would lower the counters again;
// callers check closing first.
void RelayServer::detach(Connection& connection)
{
    connection.closing = true;
    setUnjoined(connection, false);
    if (m_admitting.value(connection.id) == &connection)
        m_admitting.remove(connection.id);
    if (connection.accepted) {
        m_metrics.connected(connection.type, -1);
        if (connection.type == RelayProtocol::pc && !connection.sessionId.isEmpty())
            --m_sessions;
        if (!connection.partner.isEmpty())
            --m_paired;
        if (m_current.value(connection.id) == &connection)
            m_current.remove(connection.id);
        // A connection still waiting for its verdict is not released here but in onAdmitted(),
        // once the engine has answered.
        m_engine.release(connection.id, connection.token);
    }
    connection.held.clear();
    connection.heldBytes = 0;
    updateGauges();
}

// Closes with a code the device can read. The socket stays open for dropGraceMs so that the close
// frame can go out, then is aborted; the timer is bound to the socket and lapses if that goes
// sooner. A second call does nothing, so the first reason is the one counted.
void RelayServer::drop(Connection& connection, int code, const QString& reason, const QString& metric)
{
    if (connection.closing)
        return;
    m_metrics.closed(metric);
    detach(connection);
    RelaySocket* socket = connection.socket;
    socket->close(code, reason);
    QTimer::singleShot(m_options.dropGraceMs, socket, &RelaySocket::abort);
}

// Does nothing if the state is already as asked, which keeps the count per address in step with
// m_unjoined however often it is called.
void RelayServer::setUnjoined(Connection& connection, bool unjoined)
{
    if (unjoined == m_unjoined.contains(&connection))
        return;
    if (unjoined) {
        m_unjoined.insert(&connection);
        ++m_unjoinedByAddress[connection.address];
        return;
    }
    m_unjoined.remove(&connection);
    auto it = m_unjoinedByAddress.find(connection.address);
    // The entry goes when its count reaches zero, so the table does not grow with addresses that
    // have no unjoined connection left.
    if (it != m_unjoinedByAddress.end() && --*it <= 0)
        m_unjoinedByAddress.erase(it);
}
// Each round clears alive and sends a ping; a pong or a message sets it again. A device found
// still cleared in the next round is cut, so with 30 s between rounds it goes 30 to 60 s after it
// was last heard.
void RelayServer::onPingTimer()
{
    QList<Connection*> dead;
    for (auto& [token, connection] : m_connections) {
        if (connection->closing)
            continue;
        if (!connection->alive) {
            dead << connection.get();
            continue;
        }
        connection->alive = false;
        connection->socket->ping();
    }
    for (Connection* connection : dead) {
        RelayLog::line(QStringLiteral("dropping a device that answered no ping"));
        m_metrics.closed(QStringLiteral("ping_timeout"));
        detach(*connection);
        // Aborted without a close frame, as a peer that answers nothing is unlikely to take one.
        // detach() came first, so onGone() will not count the close again.
        connection->socket->abort();
    }
}

void RelayServer::onHousekeeping()
{
    const qint64 deadline = monotonic() - m_options.joinDeadlineMs;
    QList<Connection*> late;
    // Gathered first because drop() removes the connection from m_unjoined, the set being walked.
    // A device that has reached another one is attached and may stay without a session.
    for (Connection* connection : std::as_const(m_unjoined))
        if (!connection->attached && connection->openedAt < deadline)
            late << connection;
    for (Connection* connection : late) {
        RelayLog::line(
            QStringLiteral("%1 %2 joined no session in time").arg(connection->type, fingerprint(connection->id)));
        drop(*connection, closePolicyViolated, QStringLiteral("no session joined in time"),
            QStringLiteral("join_deadline"));
    }
}

// New connections are refused from here on. done runs from the event loop, never inside this call:
// at once if nothing was open, otherwise after a fixed 300 ms, whether or not the devices have
// answered. It is not called if the server is destroyed first.
void RelayServer::shutDown(std::function<void()> done)
{
    m_shuttingDown = true;
    m_server->close();
    QList<Connection*> all;
    for (auto& [token, connection] : m_connections)
        if (!connection->closing)
            all << connection.get();
    for (Connection* connection : all)
        drop(*connection, closeGoingAway, QStringLiteral("relay shutting down"), QStringLiteral("shutdown"));
    QTimer::singleShot(all.isEmpty() ? 0 : 300, this, std::move(done));
}

void RelayServer::updateGauges()
{
    m_metrics.setSessions(m_sessions);
    m_metrics.setPaired(m_paired);
}

// The device figure counts accepted ids only, so it can be lower than deviceCount(), which
// includes connections being admitted or closing.
void RelayServer::logCounts(const QString& event)
{
    RelayLog::line(QStringLiteral("%1 (devices=%2 sessions=%3 forwarded=%4 dropped=%5)")
                       .arg(event)
                       .arg(m_current.size())
                       .arg(m_sessions)
                       .arg(m_forwarded)
                       .arg(m_dropped));
}
