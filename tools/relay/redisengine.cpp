/*
 * Carries out the relay's requests as Lua scripts on Redis, over one link for commands and a
 * second one that listens on this instance's channel. Requests go through run() and are answered
 * later in a callback; what Redis pushes passes from onPush() to onMessage() and leaves as
 * signals. m_held records the registrations admitted here: refresh() renews them, and they are
 * forgotten as soon as the engine stops being ready. start() creates both links, so it has to
 * succeed before any request is made.
 */
#include "redisengine.h"

#include "relaylog.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTimer>

#include <hiredis/hiredis.h>

namespace {

QByteArray channelPrefix()
{
    return QByteArrayLiteral("tr:i:");
}

// Expects an array of an integer code and a reason: code 0 with an empty reason is an acceptance,
// any other code a refusal. No answer at all gives 1013, the WebSocket code for trying again
// later; an error or an answer of another shape gives 1011. A reason that is not a string becomes
// empty.
Verdict verdictOf(redisReply* reply)
{
    if (!reply)
        return { 1013, QStringLiteral("relay unavailable") };
    if (reply->type == REDIS_REPLY_ERROR) {
        RelayLog::line(
            QStringLiteral("Redis refused a script: %1").arg(QString::fromUtf8(reply->str, int(reply->len))));
        return { 1011, QStringLiteral("relay error") };
    }
    // The element count is tested before the first element is looked at, so a short array never
    // leads to a read past its end.
    if (reply->type != REDIS_REPLY_ARRAY || reply->elements < 2 || reply->element[0]->type != REDIS_REPLY_INTEGER)
        return { 1011, QStringLiteral("relay error") };
    const redisReply* reason = reply->element[1];
    return { int(reply->element[0]->integer),
        reason->type == REDIS_REPLY_STRING ? QString::fromUtf8(reason->str, int(reason->len)) : QString() };
}

} // namespace

// The instance name is 64 random bits in hex. It ends the name of the channel this process
// subscribes to and begins each of its tokens, so two instances sharing a Redis need no agreed
// numbering.
RedisEngine::RedisEngine(Options options, QObject* parent)
    : RelayEngine(parent)
    , m_options(std::move(options))
    , m_instance(QByteArray::number(QRandomGenerator::system()->generate64(), 16))
    , m_refreshTimer(new QTimer(this))
{
    // The scripts are compiled into the relay's library, whose resources start only when asked.
    Q_INIT_RESOURCE(redisscripts);
    QFile common(QStringLiteral(":/redis/common.lua"));
    common.open(QIODevice::ReadOnly);
    const QByteArray prelude = common.readAll();
    for (const char* name : { "admit", "join", "release", "forward", "refresh" }) {
        QFile file(QStringLiteral(":/redis/%1.lua").arg(QLatin1String(name)));
        file.open(QIODevice::ReadOnly);
        // Redis names a script by the SHA-1 of its whole text, so the hash must cover exactly the
        // bytes that EVAL would send, the shared prelude included.
        const QByteArray body = prelude + '\n' + file.readAll();
        m_scripts.insert(name, Script { body, QCryptographicHash::hash(body, QCryptographicHash::Sha1).toHex() });
    }
    connect(m_refreshTimer, &QTimer::timeout, this, &RedisEngine::refresh);
}

RedisEngine::~RedisEngine() = default;

bool RedisEngine::start(QString* error)
{
    const std::optional<RedisLink::Address> address = RedisLink::parse(m_options.url, error);
    if (!address)
        return false;
    m_commands = new RedisLink(*address, QStringLiteral("commands"), this);
    m_subscriber = new RedisLink(*address, QStringLiteral("subscriber"), this);
    m_subscriber->setPushHandler([this](redisReply* reply) { onPush(reply); });
    connect(m_commands, &RedisLink::up, this, &RedisEngine::updateReady);
    connect(m_commands, &RedisLink::down, this, &RedisEngine::updateReady);
    // A subscription belongs to its connection and is lost with it, so it is made again each time
    // the link comes up.
    connect(m_subscriber, &RedisLink::up, this, [this] {
        m_subscriber->command({ QByteArrayLiteral("SUBSCRIBE"), channelPrefix() + m_instance }, [](redisReply*) {});
    });
    // Without this reset, a link that came back would count as ready before Redis had confirmed
    // the new subscription, and messages published in between would be missed.
    connect(m_subscriber, &RedisLink::down, this, [this] {
        m_subscribed = false;
        updateReady();
    });
    m_commands->open();
    m_subscriber->open();
    // A third of the lifetime leaves room for a failed round before registrations expire: 10000 ms
    // gives a refresh every 3333 ms. The floor of 50 ms keeps a very short lifetime from making
    // the timer spin.
    m_refreshTimer->start(std::max(50, m_options.ttlMs / 3));
    return true;
}

// Ready means both links are up and the subscription is confirmed. It runs on each change of any
// of the three, but logs and signals only when the combined result differs from the last one.
void RedisEngine::updateReady()
{
    const bool ready = m_commands->isUp() && m_subscriber->isUp() && m_subscribed;
    if (ready == m_ready)
        return;
    m_ready = ready;
    // Once forgotten, these registrations are no longer renewed, and a later release() for them
    // sends nothing; they are left to expire in Redis.
    if (!ready)
        m_held.clear();
    RelayLog::line(ready ? QStringLiteral("Redis reachable: serving devices")
                         : QStringLiteral("Redis out of reach: refusing devices until it is back"));
    emit readyChanged(ready);
}

// The third token of an instance named ab12 is ab12.3: the name separates instances, the counter
// separates connections within one.
QString RedisEngine::newToken()
{
    return QString::fromLatin1(m_instance) + u'.' + QString::number(++m_tokens);
}

qint64 RedisEngine::bufferedBytes() const
{
    return m_commands ? m_commands->pendingBytes() : 0;
}

// After the two prepends the command reads EVALSHA, hash, 0, lifetime, then the caller's
// arguments. The 0 tells Redis that no key names follow, so a script finds the lifetime as ARGV[1]
// and the caller's first argument as ARGV[2]. The name must be one of those loaded in the
// constructor. The callback holds copies of body and arguments because the retry happens after
// this method has returned.
void RedisEngine::run(const QByteArray& name, QList<QByteArray> arguments, RedisLink::Reply reply)
{
    const Script& script = m_scripts[name];
    arguments.prepend(QByteArray::number(m_options.ttlMs));
    arguments.prepend(QByteArrayLiteral("0"));
    // Redis keeps scripts until it restarts; one it lost is sent whole once more.
    m_commands->command(QList<QByteArray> { QByteArrayLiteral("EVALSHA"), script.sha } + arguments,
        [this, body = script.body, arguments, reply = std::move(reply)](redisReply* answer) mutable {
            if (answer && answer->type == REDIS_REPLY_ERROR
                && QByteArray::fromRawData(answer->str, qsizetype(answer->len)).startsWith("NOSCRIPT")) {
                m_commands->command(
                    QList<QByteArray> { QByteArrayLiteral("EVAL"), body } + arguments, std::move(reply));
                return;
            }
            reply(answer);
        });
}

void RedisEngine::admit(const DeviceClaim& claim, Done done)
{
    run("admit",
        { claim.id.toUtf8(), claim.type.toUtf8(), claim.sessionId.toUtf8(), claim.keyHash, claim.token.toUtf8(),
            m_instance, QByteArray::number(m_options.keepKeysMs) },
        [this, claim, done = std::move(done)](redisReply* reply) {
            const Verdict verdict = verdictOf(reply);
            // Recorded before done() runs, so that a caller which releases the device straight
            // away finds the token here.
            if (verdict.accepted())
                m_held.insert(claim.token, claim.id);
            done(verdict);
        });
}

void RedisEngine::join(const QString& id, const QString& token, const QString& sessionId, Done done)
{
    run("join", { id.toUtf8(), token.toUtf8(), sessionId.toUtf8() },
        [done = std::move(done)](redisReply* reply) { done(verdictOf(reply)); });
}

void RedisEngine::release(const QString& id, const QString& token)
{
    // A token that was kicked, reported lost or dropped with the connection is no longer held, and
    // then there is nothing to take back in Redis.
    if (!m_held.remove(token))
        return;
    run("release", { id.toUtf8(), token.toUtf8() }, [](redisReply*) {});
}

void RedisEngine::send(const QString& targetId, const QByteArray& text, std::function<void(bool)> done)
{
    run("forward", { targetId.toUtf8(), text }, [done = std::move(done)](redisReply* reply) {
        // Only an integer above zero counts as delivered; zero, an error and a missing answer are
        // all reported as false.
        done(reply && reply->type == REDIS_REPLY_INTEGER && reply->integer > 0);
    });
}

// Sends id and token pairs and gets back the tokens Redis no longer has. With 1200 registrations
// held, the batches are 500, 500 and 200.
void RedisEngine::refresh()
{
    if (!m_ready || m_held.isEmpty())
        return;
    // In batches, so that no one script holds Redis up for long.
    constexpr int batch = 500;
    QList<QByteArray> arguments;
    QHash<QString, QString> ids;
    const auto flush = [this, &arguments, &ids] {
        // The exchange empties both containers for the next batch, while the callback keeps its
        // own map to find the id of each returned token.
        run("refresh", std::exchange(arguments, {}), [this, ids = std::exchange(ids, {})](redisReply* reply) {
            if (!reply || reply->type != REDIS_REPLY_ARRAY)
                return;
            for (size_t i = 0; i < reply->elements; ++i) {
                const QString token = QString::fromUtf8(reply->element[i]->str, int(reply->element[i]->len));
                // The device may have been released or kicked while the script ran; lost is
                // emitted only if the token was still held.
                if (m_held.remove(token))
                    emit lost(ids.value(token), token);
            }
        });
    };
    // If a command fails at once, its callback runs inside flush() with a null reply and returns
    // without touching m_held, so the iterator stays valid.
    for (auto it = m_held.cbegin(); it != m_held.cend(); ++it) {
        arguments << it.value().toUtf8() << it.key().toUtf8();
        ids.insert(it.key(), it.value());
        if (ids.size() == batch)
            flush();
    }
    if (!ids.isEmpty())
        flush();
}

void RedisEngine::onPush(redisReply* reply)
{
    if (reply->type != REDIS_REPLY_ARRAY || reply->elements < 3 || reply->element[0]->type != REDIS_REPLY_STRING)
        return;
    // This view borrows the reply's memory and is used only within this call, whereas the payload
    // below is copied before it is passed on.
    const QByteArray kind = QByteArray::fromRawData(reply->element[0]->str, qsizetype(reply->element[0]->len));
    if (kind == "subscribe") {
        m_subscribed = true;
        updateReady();
    } else if (kind == "message" && reply->element[2]->type == REDIS_REPLY_STRING) {
        onMessage(QByteArray(reply->element[2]->str, qsizetype(reply->element[2]->len)));
    }
}

// The length counts the id's bytes, so an id may itself contain a colon. In m3:abchello the colon
// is at 2 and the length is 3, which gives the id abc and the rest hello. A missing colon or no
// digit before it leaves the length at -1, and the message is dropped.
void RedisEngine::onMessage(const QByteArray& payload)
{
    // KIND LENGTH ':' ID REST, as the scripts write it.
    const qsizetype colon = payload.indexOf(':');
    bool ok = false;
    const qsizetype length = colon > 1 ? payload.mid(1, colon - 1).toLongLong(&ok) : -1;
    if (!ok || length <= 0 || colon + 1 + length > payload.size())
        return;
    const QString id = QString::fromUtf8(payload.mid(colon + 1, length));
    const QByteArray rest = payload.mid(colon + 1 + length);
    switch (payload.front()) {
    case 'm':
        emit deliver(id, rest);
        break;
    case 'e': {
        const QJsonArray fields = QJsonDocument::fromJson(rest).array();
        if (fields.size() == 4)
            emit event(id,
                RelayEvent { fields[0].toString(), fields[1].toString(), fields[2].toString(), fields[3].toString() });
        break;
    }
    case 'k': {
        const QJsonArray fields = QJsonDocument::fromJson(rest).array();
        if (fields.size() == 3) {
            const QString token = fields[0].toString();
            // Removed before the signal, so a release() made in response to the kick sends no
            // script for a registration already replaced.
            m_held.remove(token);
            emit kick(id, token, fields[1].toInt(), fields[2].toString());
        }
        break;
    }
    default:
        break;
    }
}
