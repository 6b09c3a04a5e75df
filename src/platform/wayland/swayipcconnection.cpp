/*
 * Speaks sway's framed IPC over a non-blocking local socket, in two modes. A plain request opens
 * the socket when needed, sends one frame and reads one reply under a shared deadline, closing the
 * socket on failure. After a subscription the same socket carries events, so bytes are gathered in
 * m_received, and takeMessages() cuts whole frames off it for both drainEvents() and barrier().
 * Those two report Lost but leave the descriptor open, so the owner has to call close() before a
 * request can reconnect.
 */
#include "platform/wayland/swayipcconnection.h"

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr char magic[] = { 'i', '3', '-', 'i', 'p', 'c' };
constexpr qsizetype magicSize = sizeof(magic);
// Fourteen bytes: six of magic, four of length, four of type. The length field counts the payload
// alone.
constexpr qsizetype headerSize = magicSize + 2 * sizeof(quint32);

// Waits until the socket is ready for `events` or the deadline passes; false on timeout or error.
bool waitFor(int fd, short events, const QDeadlineTimer& deadline)
{
    for (;;) {
        pollfd item { fd, events, 0 };
        // The remaining time is worked out anew on each turn, so a signal that interrupts poll()
        // does not lengthen the wait.
        const int result = ::poll(&item, 1, int(qMax<qint64>(deadline.remainingTime(), 0)));
        // A hang-up counts as ready: the caller's next send() or recv() then meets the closed
        // connection itself.
        if (result > 0)
            return (item.revents & (events | POLLHUP)) != 0;
        if (result == 0 || errno != EINTR)
            return false;
    }
}

} // namespace

SwayIpcConnection::SwayIpcConnection(QString socketPath)
    : m_socketPath(std::move(socketPath))
{
}

SwayIpcConnection::~SwayIpcConnection()
{
    close();
}

// Reasons taken from errno are built as the argument, before close() here can overwrite it.
bool SwayIpcConnection::fail(const QString& reason)
{
    m_lastError = reason;
    close();
    return false;
}

void SwayIpcConnection::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    // Half a message from the old stream must not end up in front of bytes from a new one.
    m_received.clear();
}

bool SwayIpcConnection::open()
{
    if (m_fd >= 0)
        return true;
    const QByteArray path = m_socketPath.toLocal8Bit();
    // Zeroed, and with the strict length check below, so the path keeps its terminating zero: a
    // sun_path of 108 bytes takes at most 107.
    sockaddr_un address {};
    if (path.isEmpty() || size_t(path.size()) >= sizeof(address.sun_path))
        return fail(QStringLiteral("socket path empty or too long"));
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    // Non-blocking, so a full or empty socket returns EAGAIN and the waiting happens in waitFor(),
    // under the caller's deadline.
    m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_fd < 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    // A local stream socket connects at once or not at all.
    if (::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    return true;
}

// Sends first and waits when the socket is full, so even a deadline of 0 ms sends what fits at
// once. On false, part of the message may already be out, and the stream is no use for another
// one.
bool SwayIpcConnection::writeAll(const QByteArray& bytes, qint64 deadlineMs)
{
    const QDeadlineTimer deadline(deadlineMs);
    qsizetype written = 0;
    while (written < bytes.size()) {
        // Without MSG_NOSIGNAL a peer that has gone would raise SIGPIPE, which by default ends the
        // process.
        const ssize_t n = ::send(m_fd, bytes.constData() + written, size_t(bytes.size() - written), MSG_NOSIGNAL);
        if (n > 0) {
            written += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitFor(m_fd, POLLOUT, deadline))
            continue;
        return false;
    }
    return true;
}

// Takes no byte beyond count, which leaves whatever follows in the socket for the next read. On
// false, the bytes already taken are lost to the stream, which is why request() then closes it.
bool SwayIpcConnection::readExactly(char* into, qsizetype count, qint64 deadlineMs)
{
    const QDeadlineTimer deadline(deadlineMs);
    qsizetype done = 0;
    while (done < count) {
        const ssize_t n = ::recv(m_fd, into + done, size_t(count - done), 0);
        if (n > 0) {
            done += n;
            continue;
        }
        if (n == 0)
            return false;
        if (errno == EINTR)
            continue;
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && waitFor(m_fd, POLLIN, deadline))
            continue;
        return false;
    }
    return true;
}

std::optional<QByteArray> SwayIpcConnection::request(quint32 type, const QByteArray& payload)
{
    m_lastError.clear();
    if (!open())
        return std::nullopt;
    // One deadline covers sending, header and payload: when the first two took 100 ms, the payload
    // has 150 of the 250 left.
    const QDeadlineTimer deadline(timeoutMs);
    QByteArray message(magic, magicSize);
    const quint32 length = quint32(payload.size());
    message.append(reinterpret_cast<const char*>(&length), sizeof length);
    message.append(reinterpret_cast<const char*>(&type), sizeof type);
    message.append(payload);
    if (!writeAll(message, deadline.remainingTime())) {
        fail(QStringLiteral("request not sent"));
        return std::nullopt;
    }
    char header[headerSize];
    if (!readExactly(header, headerSize, deadline.remainingTime())) {
        fail(deadline.hasExpired() ? QStringLiteral("no reply within %1 ms").arg(timeoutMs)
                                   : QStringLiteral("connection closed"));
        return std::nullopt;
    }
    quint32 replyLength = 0, replyType = 0;
    // Copied out rather than cast: the fields lie at offsets 6 and 10, which are not aligned for a
    // quint32.
    std::memcpy(&replyLength, header + magicSize, sizeof replyLength);
    std::memcpy(&replyType, header + magicSize + sizeof replyLength, sizeof replyType);
    // An event arriving in place of the reply would fail this check too, so a subscribed
    // connection is questioned with barrier() instead.
    if (std::memcmp(header, magic, magicSize) != 0 || replyType != type) {
        fail(QStringLiteral("reply not framed as expected"));
        return std::nullopt;
    }
    // The rest of an oversized reply is never read: the connection is dropped instead.
    if (replyLength > maximumReplyBytes) {
        fail(QStringLiteral("reply of %1 bytes refused (at most %2)").arg(replyLength).arg(maximumReplyBytes));
        return std::nullopt;
    }
    // A length of 0 passes the read at once and comes back as an empty array, which is distinct
    // from none.
    QByteArray reply(qsizetype(replyLength), Qt::Uninitialized);
    if (!readExactly(reply.data(), reply.size(), deadline.remainingTime())) {
        fail(deadline.hasExpired() ? QStringLiteral("no reply within %1 ms").arg(timeoutMs)
                                   : QStringLiteral("connection closed"));
        return std::nullopt;
    }
    return reply;
}

bool SwayIpcConnection::subscribeTo(const QByteArray& events)
{
    const std::optional<QByteArray> reply = request(subscribe, events);
    if (!reply)
        return false;
    // A reply that is not a JSON object reads as an empty one, and so counts as a refusal.
    if (!QJsonDocument::fromJson(*reply).object().value(QLatin1String("success")).toBool())
        return fail(QStringLiteral("subscription refused"));
    return true;
}

// Adds to the caller's count without resetting it, so barrier() can call this after each chunk.
// True means the framing held, even if no whole message was there. With 40 bytes received and a
// first length of 20, 34 are removed and the other 6 wait for more.
bool SwayIpcConnection::takeMessages(int* events, bool* answered)
{
    while (m_received.size() >= headerSize) {
        if (std::memcmp(m_received.constData(), magic, magicSize) != 0)
            return false;
        quint32 length = 0, type = 0;
        std::memcpy(&length, m_received.constData() + magicSize, sizeof length);
        std::memcpy(&type, m_received.constData() + magicSize + sizeof length, sizeof type);
        // Checked before waiting for the payload, or a bad length would let m_received grow
        // towards 4 GiB.
        if (length > maximumReplyBytes)
            return false;
        if (m_received.size() < headerSize + qsizetype(length))
            return true;
        m_received.remove(0, headerSize + qsizetype(length));
        // Events have the high bit of their type set; anything else answers the one question asked.
        if (type & 0x80000000u)
            ++*events;
        else if (type == getVersion)
            *answered = true;
    }
    return true;
}

// Empties the socket first and parses afterwards. An event of which just a part has come gives
// None; the call that receives the rest reports it.
SwayIpcConnection::Events SwayIpcConnection::drainEvents()
{
    if (m_fd < 0)
        return Events::Lost;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            m_received.append(buffer, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        // Reached at end of stream as well as on errors. Events read earlier in this call are not
        // reported then.
        m_lastError = QStringLiteral("event connection closed");
        return Events::Lost;
    }
    int events = 0;
    bool answered = false;
    if (!takeMessages(&events, &answered)) {
        m_lastError = QStringLiteral("events not framed as expected");
        return Events::Lost;
    }
    return events > 0 ? Events::Arrived : Events::None;
}

// Answers carry no number, so one that comes after a timeout would pass for the answer to the next
// question. On Lost the owner must therefore close the connection rather than ask again.
SwayIpcConnection::Events SwayIpcConnection::barrier()
{
    if (m_fd < 0)
        return Events::Lost;
    const QDeadlineTimer deadline(timeoutMs);
    QByteArray question(magic, magicSize);
    const quint32 length = 0;
    const quint32 type = getVersion;
    question.append(reinterpret_cast<const char*>(&length), sizeof length);
    question.append(reinterpret_cast<const char*>(&type), sizeof type);
    if (!writeAll(question, deadline.remainingTime())) {
        m_lastError = QStringLiteral("request not sent");
        return Events::Lost;
    }
    int events = 0;
    bool answered = false;
    char buffer[16384];
    for (;;) {
        // Parsed before each recv(), so an answer completed by the last chunk is seen before
        // waiting for more.
        if (!takeMessages(&events, &answered)) {
            m_lastError = QStringLiteral("events not framed as expected");
            return Events::Lost;
        }
        if (answered)
            return events > 0 ? Events::Arrived : Events::None;
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            m_received.append(buffer, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitFor(m_fd, POLLIN, deadline))
            continue;
        m_lastError = n == 0 ? QStringLiteral("event connection closed")
                             : QStringLiteral("no reply within %1 ms").arg(timeoutMs);
        return Events::Lost;
    }
}
