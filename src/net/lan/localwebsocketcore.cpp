/*
 * Runs the LAN server: listens, accepts phones, carries each connection from HTTP handshake to
 * WebSocket frames and hands what arrives to the callbacks. A connection waits in m_pending until
 * its 101 response is out; promote then makes it m_current, of which there is one, and closes the
 * one before. Sessions end through their connectionEnded signal, which leads to removeSession, the
 * place where they are freed. What a session brings is queued to the main context with copies of
 * what it needs, and delivery results come back as a queued call on this object.
 */
#include "net/lan/localwebsocketcore.h"

#include "config/appconfig.h"
#include "diagnostics/log.h"
#include "net/browsertoken.h"
#include "net/lan/clientsession.h"
#include "net/lan/discoveryhost.h"
#include "net/lan/lanmessage.h"
#include "net/lan/lanpeer.h"
#include "net/lan/websocketframe.h"
#include "net/messageenvelope.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonObject>
#include <QSysInfo>
#include <QTcpServer>
#include <QTcpSocket>

#include <pwd.h>
#include <unistd.h>

namespace {

// The account database is asked first, for the effective user, since it does not depend on the
// environment the program was started with; USER is the fallback.
QString loginUserName()
{
    if (const passwd* entry = getpwuid(geteuid()); entry && entry->pw_name)
        return QString::fromLocal8Bit(entry->pw_name);
    return qEnvironmentVariable("USER");
}

QString relayDeviceId()
{
    return AppConfig::shared().stableRelayDeviceId();
}

} // namespace

LocalWebSocketCore::LocalWebSocketCore(Clock& clock, QObject* mainContext)
    : m_clock(clock)
    , m_mainContext(mainContext)
    , m_machineNames(DiscoveryHost::machineNames())
{
}

LocalWebSocketCore::~LocalWebSocketCore() = default;

void LocalWebSocketCore::setState(LocalConnectionState state)
{
    if (m_callbacks.onConnectionState)
        m_callbacks.onConnectionState(state);
}

void LocalWebSocketCore::start(quint16 port)
{
    // listen overwrites m_listener, so the old one must be gone first; stop also forgets the last
    // failure, so that a new start reports it afresh.
    stop();
    m_wantedPort = port;
    listen();
}

void LocalWebSocketCore::listen()
{
    m_listener = new QTcpServer(this);
    connect(m_listener, &QTcpServer::newConnection, this, &LocalWebSocketCore::accept);
    // Any covers IPv4 and IPv6 on every interface; Qt allows local address reuse on Unix.
    if (!m_listener->listen(QHostAddress::Any, m_wantedPort)) {
        const QString error = m_listener->errorString();
        const bool taken = m_listener->serverError() == QAbstractSocket::AddressInUseError;
        m_listener->deleteLater();
        m_listener = nullptr;
        // Another program may let the port go at any time; until then nothing advertises it as ours.
        if (!m_retryTimer)
            m_retryTimer = m_clock.createTimer(this, [this] { listen(); });
        // Armed before the repeat check below, so the early return there silences the report and
        // not the retry.
        m_retryTimer->start(listenRetryMs, false);
        const QString status = taken ? portTakenStatus(m_wantedPort) : QStringLiteral("✗ 监听失败: ") + error;
        // A retry that fails the same way says nothing new.
        if (status == m_listenFailure)
            return;
        m_listenFailure = status;
        Log(QStringLiteral("[LocalWS] 监听失败: ") + error);
        if (m_callbacks.onListeningChange)
            m_callbacks.onListeningChange(false, status);
        setState(LocalConnectionState::disconnected);
        return;
    }

    m_listenFailure.clear();
    // Asked from the socket because a wanted port of 0 lets the system choose one.
    const quint16 bound = m_listener->serverPort();
    m_port.store(bound);
    Log(QStringLiteral("[LocalWS] 监听就绪 :%1").arg(bound));
    if (m_callbacks.onListeningChange)
        m_callbacks.onListeningChange(true, QStringLiteral("✓ 监听成功 - 端口 %1（绑定所有接口）").arg(bound));
    setState(LocalConnectionState::connecting);
}

// The five seconds are written into the text, not taken from listenRetryMs, so the two have to be
// changed together.
QString LocalWebSocketCore::portTakenStatus(quint16 port)
{
    return QStringLiteral("✗ 监听失败: 端口 %1 已被其他程序占用，可用 --lan-port 指定其他端口（每 5 秒重试）")
        .arg(port);
}

void LocalWebSocketCore::stop()
{
    for (auto& [id, session] : m_pending)
        session->close(QStringLiteral("服务停止"));
    // Emptying the map frees no session; each is deleted in removeSession once its connection has
    // ended.
    m_pending.clear();
    if (m_current) {
        m_current->close(QStringLiteral("服务停止"));
        // With m_current cleared, a later end of this session does not report connecting after the
        // disconnected sent below.
        m_current = nullptr;
    }
    if (m_retryTimer)
        m_retryTimer->stop();
    m_listenFailure.clear();
    if (m_listener) {
        m_listener->close();
        m_listener->deleteLater();
        m_listener = nullptr;
        m_port.store(0);
        Log(QStringLiteral("[LocalWS] 监听已取消"));
    }
    setState(LocalConnectionState::disconnected);
}

void LocalWebSocketCore::accept()
{
    while (m_listener && m_listener->hasPendingConnections()) {
        QTcpSocket* socket = m_listener->nextPendingConnection();
        if (!admit(socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }

        const quint64 id = ++m_nextSessionId;
        auto* session = new ClientSession(id, socket, m_clock, this);
        session->log(
            QStringLiteral(" TCP 已接入 · ") + session->remoteEndpoint() + QStringLiteral(" · 开始 WebSocket 握手"));
        m_pending[id] = session;
        // Both tests run on each arrival because one read can hold the request head and the first
        // frames; the second test sees the flag handshakeStep has just set.
        connect(session, &ClientSession::dataReceived, this, [this, session] {
            if (!session->handshakeDone())
                handshakeStep(session);
            if (session->handshakeDone() && !session->isClosed())
                frameStep(session);
        });
        connect(session, &ClientSession::connectionEnded, this, [this, session] { removeSession(session); });

        // The deadline belongs to the session, so it never fires for one that is gone.
        auto deadline = m_clock.createTimer(session, [this, session, id] {
            // A promoted session is no longer in m_pending, so a deadline that fires late leaves
            // it alone.
            const auto it = m_pending.find(id);
            if (it != m_pending.end() && it->second == session)
                session->close(QStringLiteral("握手超时"));
        });
        deadline->start(handshakeDeadlineMs, false);
        session->setHandshakeDeadline(std::move(deadline));
        session->start();
    }
}

// Decides whether a new connection may wait for its handshake; on false the caller drops the
// socket. Up to the total limit only the per-address limit applies; once full, an address with
// something waiting is refused, and one with nothing waiting takes another's place.
bool LocalWebSocketCore::admit(QTcpSocket* socket)
{
    // A closed session waits for nothing any more; it only lingers until its socket is gone.
    std::erase_if(m_pending, [](const auto& entry) { return entry.second->isClosed(); });

    std::map<QString, int> perHost;
    for (const auto& [id, session] : m_pending)
        ++perHost[session->peerHost()];
    const QString host = ClientSession::hostText(socket->peerAddress());
    const int own = perHost.count(host) ? perHost[host] : 0;
    if (own >= maxPendingPerAddress)
        return false;
    if (int(m_pending.size()) < maxPendingSessions)
        return true;
    if (own > 0)
        return false;

    // Full, and this address has nothing waiting: the address holding the most gives up its oldest connection,
    // so that slow clients can never lock a phone out. Sessions are ordered by id, so the first found is oldest.
    int most = 0;
    for (const auto& [name, count] : perHost)
        most = std::max(most, count);
    // With three waiting from A, one from B and the map full, a first connection from C makes most
    // 3 and ends A's connection with the lowest id.
    const auto victim = std::find_if(m_pending.begin(), m_pending.end(),
        [&](const auto& entry) { return perHost[entry.second->peerHost()] == most; });
    ClientSession* evicted = victim->second;
    m_pending.erase(victim);
    evicted->close(QStringLiteral("待握手连接已满，让位给其他地址的新连接"));
    return true;
}

void LocalWebSocketCore::setBrowserToken(const QString& token)
{
    if (token == m_browserToken)
        return;
    // Setting the first token replaces none, so no session is closed for it.
    const bool replaced = !m_browserToken.isEmpty();
    m_browserToken = token;
    if (!replaced)
        return;
    int closed = 0;
    const auto closeBrowser = [&closed](ClientSession* session) {
        if (session && session->isBrowser() && !session->isClosed()) {
            session->close(QStringLiteral("网页令牌已更换"));
            ++closed;
        }
    };
    // A browser session may still be pending while its 101 response is being sent, so both places
    // are searched. The new token is already stored, so a handshake that follows is judged by it.
    for (const auto& [id, session] : m_pending)
        closeBrowser(session);
    closeBrowser(m_current);
    Log(QStringLiteral("[LocalWS] 网页令牌已更换 · 关闭网页会话 %1 个").arg(closed));
}

TokenVerdict LocalWebSocketCore::checkBrowserToken(const QString& peerHost, QStringView token)
{
    const QHostAddress peer(peerHost);
    const qint64 now = m_clock.uptimeMs();
    // Asked before the comparison, so during the wait even the right token is refused and no
    // further failure is recorded. The seconds are rounded up: 1 ms gives 1 and 1001 ms gives 2,
    // where plain division would tell a client with 400 ms left to wait 0.
    if (const qint64 wait = m_tokenAttempts.waitMs(peer, now); wait > 0)
        return { TokenVerdict::Kind::Slowed, int((wait + 999) / 1000) };
    if (BrowserToken::matches(token, m_browserToken)) {
        m_tokenAttempts.recordSuccess(peer);
        return { TokenVerdict::Kind::Valid };
    }
    m_tokenAttempts.recordFailure(peer, now);
    return { TokenVerdict::Kind::Invalid };
}

void LocalWebSocketCore::handshakeStep(ClientSession* session)
{
    const QString peerHost = session->peerHost();
    // Attempts are recorded under the peer's address, not the connection, so reconnecting does not
    // start the count anew.
    const HandshakeContext context { relayDeviceId, m_machineNames, LanPeer::isLocal(QHostAddress(peerHost)),
        [this, peerHost](QStringView token) { return checkBrowserToken(peerHost, token); } };
    HandshakeResult result = HttpHandshake::process(session->buffer(), context);
    switch (result.kind) {
    case HandshakeResult::Kind::Incomplete:
        return;
    case HandshakeResult::Kind::HeadTooLarge:
    case HandshakeResult::Kind::InvalidDiscovery:
        session->close(result.closeReason);
        return;
    case HandshakeResult::Kind::Refused:
        session->log(result.logLine);
        session->send(result.response);
        session->close(result.closeReason);
        return;
    case HandshakeResult::Kind::Page:
        session->log(result.logLine);
        [[fallthrough]];
    case HandshakeResult::Kind::Discovery:
        // Closed only when the send has completed, whether or not it failed, so the response is
        // not cut off.
        session->send(result.response,
            [session, reason = result.closeReason](std::optional<QString>) { session->close(reason); });
        return;
    case HandshakeResult::Kind::Upgrade:
        if (result.browser)
            session->setBrowser();
        // Set before the response is sent, so bytes that arrive meanwhile are read as frames and
        // not as a second request head. Promotion waits for the send to succeed, because the
        // greeting frame must follow the whole 101 response.
        session->setHandshakeDone();
        session->send(result.response, [this, session](std::optional<QString> error) {
            if (error) {
                session->close(QStringLiteral("握手响应发送失败 · ") + *error);
                return;
            }
            session->log(QStringLiteral(" WebSocket 101 已完整发出"));
            promote(session);
        });
        return;
    }
}

void LocalWebSocketCore::frameStep(ClientSession* session)
{
    const auto status
        = WebSocketFrame::decode(session->buffer(), [this, session](quint8 opcode, const QByteArray& payload) {
              switch (opcode) {
              case WebSocketFrame::Text:
                  session->log(QStringLiteral(" 入站文本帧 · %1 字节（内容未记录）").arg(payload.size()));
                  handleMessage(session, payload);
                  break;
              case WebSocketFrame::Ping:
                  session->sendPong(payload);
                  break;
              case WebSocketFrame::Close:
                  if (payload.size() < 2) {
                      session->close(QStringLiteral("手机发送 Close"));
                  } else {
                      // The code is two bytes, high byte first: 0x03 0xE8 gives 768 + 232 = 1000.
                      // The casts matter because a signed char would turn 0xE8 into a negative
                      // number.
                      const int code = (quint8(payload[0]) << 8) | quint8(payload[1]);
                      session->close(QStringLiteral("手机发送 Close %1").arg(code));
                  }
                  return false;
              default:
                  break;
              }
              return !session->isClosed();
          });
    if (status == WebSocketFrame::DecodeStatus::OutOfRange)
        session->close(QStringLiteral("帧长度超出范围"));
}

void LocalWebSocketCore::handleMessage(ClientSession* session, const QByteArray& payload)
{
    LanMessage message = LanMessage::decode(payload);
    for (const QString& line : std::as_const(message.logLines))
        session->log(line);

    switch (message.kind) {
    case LanMessage::Kind::Dropped:
    case LanMessage::Kind::Ignored:
        return;
    case LanMessage::Kind::DeviceInfo: {
        auto info = m_callbacks.onConnectionInfo;
        auto identity = m_callbacks.onPhoneIdentity;
        if (!info && !identity)
            return;
        // The callbacks are copied and the session is passed as a ref value, since the session may
        // be deleted before the main thread runs this.
        postToMain([info, identity, ref = session->ref(), name = message.deviceName, maker = message.manufacturer,
                       model = message.model] {
            if (info)
                info(name, maker, model);
            if (identity)
                identity(ref, name, maker, model);
        });
        return;
    }
    case LanMessage::Kind::InputPreview:
        // Through the main thread like everything else a session brings, so that a preview is judged after the
        // device_info that came before it.
        if (auto callback = m_callbacks.onInputPreview)
            postToMain([callback, ref = session->ref(), preview = *message.preview] { callback(ref, preview); });
        return;
    case LanMessage::Kind::Text:
        deliverText(session, message);
        return;
    case LanMessage::Kind::Image:
        if (auto callback = m_callbacks.onImageReceived) {
            postToMain([callback, ref = session->ref(), image = std::move(message.image)] { callback(ref, image); });
        }
        return;
    }
}

void LocalWebSocketCore::deliverText(ClientSession* session, LanMessage& message)
{
    auto callback = m_callbacks.onTextReceived;
    if (!callback)
        return;
    // Runs on the main thread: the main context's life tells whether this core still exists.
    DeliveryCompletion completion = [context = QPointer<QObject>(m_mainContext), core = this, sessionId = session->id(),
                                        messageId = message.messageId](bool delivered) {
        if (!context || messageId.isEmpty())
            return;
        // Only queued here, so the ack is sent on the core's own thread. It carries the session's
        // id rather than a pointer, as delivery may outlast the session.
        QMetaObject::invokeMethod(
            core, [core, sessionId, messageId, delivered] { core->sendDeliveryAck(sessionId, messageId, delivered); },
            Qt::QueuedConnection);
    };
    postToMain([callback, ref = session->ref(), text = CountedText(std::move(message.text), message.characters),
                   mode = message.mode, options = message.options, messageId = message.messageId,
                   completion] { callback(ref, text, mode, options, messageId, completion); });
}

// Always queued, even from the main thread, so work runs in the order it was posted.
void LocalWebSocketCore::postToMain(std::function<void()> work)
{
    QMetaObject::invokeMethod(m_mainContext, std::move(work), Qt::QueuedConnection);
}

// Closes by id, wherever the session stands; an unknown or already removed id does nothing. The
// bookkeeping is left to removeSession.
void LocalWebSocketCore::closeSession(quint64 sessionId, const QString& reason)
{
    if (m_current && m_current->id() == sessionId) {
        m_current->close(reason);
        return;
    }
    if (const auto it = m_pending.find(sessionId); it != m_pending.end())
        it->second->close(reason);
}

void LocalWebSocketCore::sendDeliveryAck(quint64 sessionId, const QString& messageId, bool delivered)
{
    // A phone that has been replaced or has gone gets no ack, and its successor does not receive
    // one meant for it.
    if (!m_current || m_current->id() != sessionId)
        return;
    const QByteArray json = MessageEnvelope::encode(
        QStringLiteral("delivery_ack"), MessageEnvelope::deliveryAckData(messageId, delivered), m_clock.wallMs());
    if (!json.isEmpty())
        m_current->sendText(json);
}

void LocalWebSocketCore::promote(ClientSession* session)
{
    m_pending.erase(session->id());
    if (m_current && m_current != session)
        m_current->close(QStringLiteral("已接受新的 WebSocket 会话"));
    m_current = session;
    session->setPromoted();
    session->log(QStringLiteral(" WebSocket 握手成功，已发送 greeting"));
    setState(LocalConnectionState::connected);
    // Queued before the greeting goes out, so the start reaches the main thread ahead of what the
    // phone answers to it.
    if (auto started = m_callbacks.onSessionStarted)
        postToMain([started, ref = session->ref()] { started(ref); });
    if (m_callbacks.onConnectionInfo)
        m_callbacks.onConnectionInfo(QSysInfo::machineHostName(), loginUserName(), QString());
    sendGreeting(session);
}

void LocalWebSocketCore::sendGreeting(ClientSession* session)
{
    const QString host = QSysInfo::machineHostName();
    const QString user = loginUserName();
    const QJsonObject data {
        { QStringLiteral("computerName"), host },
        { QStringLiteral("relayDeviceId"), relayDeviceId() },
        { QStringLiteral("userName"), user },
        { QStringLiteral("userDomain"), QString() },
        { QStringLiteral("capabilities"), QJsonArray::fromStringList(MessageEnvelope::lanCapabilities()) },
        { QStringLiteral("message"), QStringLiteral("已连接到 %1 (%2)").arg(host, user) },
    };
    const QByteArray json = MessageEnvelope::encode(QStringLiteral("greeting"), data, m_clock.wallMs());
    if (!json.isEmpty())
        session->sendText(json);
}

void LocalWebSocketCore::removeSession(ClientSession* session)
{
    const auto it = m_pending.find(session->id());
    if (it != m_pending.end() && it->second == session)
        m_pending.erase(it);
    // A session that was replaced is no longer m_current, so its end does not turn the state back
    // to connecting.
    if (m_current == session) {
        m_current = nullptr;
        setState(LocalConnectionState::connecting);
    }
    // Only promoted sessions were announced as started, so only these are reported as ended.
    if (auto ended = m_callbacks.onSessionEnded; ended && session->wasPromoted())
        postToMain([ended, ref = session->ref()] { ended(ref); });
    // Deferred because this runs inside the session's own signal.
    session->deleteLater();
}
