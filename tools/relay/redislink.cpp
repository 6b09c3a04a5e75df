/*
 * Keeps one asynchronous hiredis connection to Redis going. open() connects and queues the login
 * and database choice; the answer to the latter raises up(), and from then on command() sends
 * instead of answering null. A failed attempt or a loss ends in lost(), which schedules open()
 * again a second later. The hiredis callbacks are static and find their link through the context's
 * data pointer or the one given with a subscription.
 */
#include "redislink.h"

#include "relaylog.h"

#include <QTimer>
#include <QUrl>

#include <memory>

#include <hiredis/adapters/qt.h>
#include <hiredis/async.h>

namespace {

// Travels through hiredis as a raw pointer from send() to onReply(), which deletes it. The byte
// count is stored so that exactly what was added to the pending total is taken off again.
struct Pending {
    RedisLink::Reply reply;
    qint64 bytes;
};

} // namespace

std::optional<RedisLink::Address> RedisLink::parse(const QString& url, QString* error)
{
    const QUrl parsed(url, QUrl::StrictMode);
    Address address;
    bool ok = true;
    const QString path = parsed.path();
    if (path.size() > 1)
        address.database = path.mid(1).toInt(&ok);
    if (!parsed.isValid() || parsed.scheme() != QLatin1String("redis") || parsed.host().isEmpty() || !ok
        || address.database < 0 || parsed.hasQuery() || parsed.hasFragment()) {
        *error = QStringLiteral("--redis needs redis://[[USER]:PASSWORD@]HOST[:PORT][/DB]");
        return std::nullopt;
    }
    address.host = parsed.host();
    address.port = parsed.port(6379);
    address.user = parsed.userName(QUrl::FullyDecoded).toUtf8();
    address.password = parsed.password(QUrl::FullyDecoded).toUtf8();
    return address;
}

RedisLink::RedisLink(Address address, QString name, QObject* parent)
    : QObject(parent)
    , m_address(std::move(address))
    , m_name(std::move(name))
{
}

RedisLink::~RedisLink()
{
    // Set before the context is freed, because freeing it runs the callbacks still outstanding:
    // they see the flag and return without calling into owners that may be half destroyed.
    m_closing = true;
    if (m_context) {
        detachAdapter();
        redisAsyncContext* context = std::exchange(m_context, nullptr);
        redisAsyncFree(context);
    }
}

void RedisLink::open()
{
    // Makes a retry harmless when a connection already exists; m_context is cleared on every loss,
    // or the next attempt would stop here.
    if (m_context || m_closing)
        return;
    redisAsyncContext* context = redisAsyncConnect(m_address.host.toUtf8().constData(), m_address.port);
    if (!context || context->err) {
        // The error text lives in the context, so it is used before the context is freed.
        lost(context ? QString::fromUtf8(context->errstr) : QStringLiteral("out of memory"));
        if (context)
            redisAsyncFree(context);
        return;
    }
    m_context = context;
    context->data = this;
    m_adapter = new RedisQtAdapter(this);
    m_adapter->setContext(context);
    redisAsyncSetConnectCallback(context, &RedisLink::onConnect);
    redisAsyncSetDisconnectCallback(context, &RedisLink::onDisconnect);

    // Logging in and choosing the database come first; the link is up when both are answered.
    auto ready = [this](redisReply* reply) {
        // A null reply means the connection ended before the answer; the connect or disconnect
        // callback takes care of the retry.
        if (!reply)
            return;
        if (reply->type == REDIS_REPLY_ERROR) {
            const QString why = QString::fromUtf8(reply->str, int(reply->len));
            RelayLog::line(QStringLiteral("Redis %1: refused the login or database: %2").arg(m_name, why));
            if (m_context)
                redisAsyncDisconnect(m_context);
            return;
        }
        // Set before the signal, since slots send commands at once, as the engine does with
        // SUBSCRIBE, and command() turns them away while the link is not up.
        m_up = true;
        m_lossLogged = false;
        emit up();
    };
    if (!m_address.password.isEmpty()) {
        QList<QByteArray> login { QByteArrayLiteral("AUTH") };
        if (!m_address.user.isEmpty())
            login << m_address.user;
        login << m_address.password;
        // Uses send() because command() refuses until the link is up. The answer is ignored here:
        // a server that demands a login also refuses the SELECT that follows a failed one, and
        // that is where it is reported.
        send(
            login, [](redisReply*) {}, false);
    }
    // Sent even for database 0, because its answer is what marks the link as up.
    send({ QByteArrayLiteral("SELECT"), QByteArray::number(m_address.database) }, ready, false);
}

void RedisLink::onConnect(const redisAsyncContext* context, int status)
{
    auto* link = static_cast<RedisLink*>(context->data);
    if (status == REDIS_OK || !link)
        return;
    // hiredis frees the context after this callback.
    link->detachAdapter();
    link->m_context = nullptr;
    link->lost(QString::fromUtf8(context->errstr));
}

void RedisLink::onDisconnect(const redisAsyncContext* context, int status)
{
    auto* link = static_cast<RedisLink*>(context->data);
    // When the link is closing, its destructor already does the cleaning up and no retry may be
    // scheduled.
    if (!link || link->m_closing)
        return;
    link->detachAdapter();
    link->m_context = nullptr;
    link->lost(status == REDIS_OK ? QStringLiteral("closed") : QString::fromUtf8(context->errstr));
}

// Needs m_context still set, so callers clear that pointer only afterwards.
void RedisLink::detachAdapter()
{
    if (!m_adapter || !m_context)
        return;
    // The adapter's destructor writes into the context, and hiredis calls the adapter while freeing it: take the
    // adapter out of the context first, so that neither outlives the other.
    redisAsyncContext* context = m_context;
    if (context->ev.cleanup)
        context->ev.cleanup(context->ev.data);
    context->ev.addRead = nullptr;
    context->ev.delRead = nullptr;
    context->ev.addWrite = nullptr;
    context->ev.delWrite = nullptr;
    context->ev.cleanup = nullptr;
    delete std::exchange(m_adapter, nullptr);
}

// Logs once per outage, as the flag is reset only when the link is up again. down() is emitted
// only if the link had been up, so repeated failed attempts stay silent to listeners.
void RedisLink::lost(const QString& reason)
{
    const bool wasUp = std::exchange(m_up, false);
    if (!m_lossLogged) {
        RelayLog::line(QStringLiteral("Redis %1 at %2:%3 %4: %5; trying again every second")
                           .arg(m_name, m_address.host)
                           .arg(m_address.port)
                           .arg(wasUp ? QStringLiteral("lost") : QStringLiteral("unreachable"), reason));
        m_lossLogged = true;
    }
    if (wasUp)
        emit down();
    QTimer::singleShot(1000, this, &RedisLink::open);
}

// While the link is down the callback runs with null before this method returns, so callers must
// be ready for an immediate answer. With a push handler set, a subscription's reply callback is
// not used: its confirmation goes to that handler.
void RedisLink::command(const QList<QByteArray>& arguments, Reply reply)
{
    if (!m_up || !m_context) {
        reply(nullptr);
        return;
    }
    send(arguments, std::move(reply), m_push && arguments.first().endsWith("SUBSCRIBE"));
}

// hiredis copies the arguments into its own output buffer during the call, so the pointers need to
// live only until it returns. Passing lengths lets an argument contain zero bytes.
void RedisLink::send(const QList<QByteArray>& arguments, Reply reply, bool push)
{
    std::vector<const char*> argv;
    std::vector<size_t> lengths;
    qint64 bytes = 0;
    for (const QByteArray& argument : arguments) {
        argv.push_back(argument.constData());
        lengths.push_back(size_t(argument.size()));
        bytes += argument.size();
    }
    if (push) {
        // hiredis keeps a subscription's callback for every message of the channel: it must outlive them all.
        redisAsyncCommandArgv(m_context, &RedisLink::onPush, this, int(argv.size()), argv.data(), lengths.data());
        return;
    }
    auto* pending = new Pending { std::move(reply), bytes };
    m_pendingBytes += bytes;
    if (redisAsyncCommandArgv(m_context, &RedisLink::onReply, pending, int(argv.size()), argv.data(), lengths.data())
        != REDIS_OK) {
        // A refused command never reaches onReply(), so the count is undone and the record deleted
        // here.
        m_pendingBytes -= bytes;
        pending->reply(nullptr);
        delete pending;
    }
}

void RedisLink::onReply(redisAsyncContext* context, void* reply, void* data)
{
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    auto* link = static_cast<RedisLink*>(context->data);
    // While the link is being destroyed nobody waits for answers any more.
    if (!link || link->m_closing)
        return;
    // Taken off before the callback runs, so code that reads pendingBytes() from there no longer
    // counts this command.
    link->m_pendingBytes -= pending->bytes;
    pending->reply(static_cast<redisReply*>(reply));
}

void RedisLink::onPush(redisAsyncContext*, void* reply, void* data)
{
    auto* link = static_cast<RedisLink*>(data);
    // hiredis passes null when the connection ends; that loss is reported through onDisconnect(),
    // not to the handler.
    if (reply && link->m_push && !link->m_closing)
        link->m_push(static_cast<redisReply*>(reply));
}
