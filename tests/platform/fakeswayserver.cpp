/*
 * Speaks sway's IPC protocol on a Unix socket, with one thread that polls the listener, a wake
 * pipe and the clients. Tests steer it through settings guarded by m_mutex, and through
 * single-byte commands on the pipe: 's' stops it, 'e' sends an event, 'd' drops the subscribers.
 * The responder runs with the mutex held, so it must not call the server's locking methods. The
 * set of clients belongs to serve() alone, while the subscribed ones among them are shared under
 * the mutex.
 */
#include "fakeswayserver.h"

#include <QThread>

#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

constexpr quint32 subscribeType = 2;
constexpr quint32 versionType = 7;
// In this protocol the high bit sets an event apart from a reply.
constexpr quint32 windowEventType = 0x80000003;

// A stream may deliver a request in pieces, so this reads on until the count is reached. It
// returns false on an error and when the peer has closed.
bool readExactly(int fd, char* into, size_t count)
{
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::recv(fd, into + done, count - done, 0);
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

bool writeAll(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error; the SIGPIPE it would
        // otherwise raise ends the test process by default.
        const ssize_t n = ::send(fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

} // namespace

FakeSwayServer::FakeSwayServer(QString socketPath)
    : m_path(std::move(socketPath))
{
    const QByteArray path = m_path.toLocal8Bit();
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // A path that just fills sun_path is refused too, as it would leave no room for the closing
    // zero. After any failure here m_listener stays -1 and no thread starts.
    if (size_t(path.size()) >= sizeof(address.sun_path) || ::pipe2(m_wake, O_CLOEXEC) != 0)
        return;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    ::unlink(path.constData());
    m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(m_listener, 8) != 0) {
        if (m_listener >= 0)
            ::close(m_listener);
        m_listener = -1;
        return;
    }
    m_thread = std::thread([this] { serve(); });
}

FakeSwayServer::~FakeSwayServer()
{
    // The thread is joined before the descriptors are closed, because it polls them until it reads
    // the stop byte.
    if (m_thread.joinable()) {
        const char stop = 's';
        [[maybe_unused]] const ssize_t written = ::write(m_wake[1], &stop, 1);
        m_thread.join();
    }
    if (m_listener >= 0)
        ::close(m_listener);
    for (int fd : m_wake) {
        if (fd >= 0)
            ::close(fd);
    }
    ::unlink(m_path.toLocal8Bit().constData());
}

void FakeSwayServer::setResponder(Responder responder)
{
    std::lock_guard lock(m_mutex);
    m_responder = std::move(responder);
}

void FakeSwayServer::setAcceptSubscriptions(bool accept)
{
    std::lock_guard lock(m_mutex);
    m_acceptSubscriptions = accept;
}

int FakeSwayServer::requestCount(quint32 type) const
{
    std::lock_guard lock(m_mutex);
    return m_requests.value(type);
}

void FakeSwayServer::pushEvent()
{
    command('e');
}

void FakeSwayServer::dropSubscribers()
{
    command('d');
}

void FakeSwayServer::moveFocusBeforeNextQuestion()
{
    std::lock_guard lock(m_mutex);
    m_focusMovesBeforeQuestion = true;
}

// Takes a number for the command and waits until the server has done that many: the third command
// returns once m_commandsDone reaches 3. It needs a running server thread, or the wait does not
// end.
void FakeSwayServer::command(char what)
{
    int target = 0;
    {
        std::lock_guard lock(m_mutex);
        target = ++m_commandsGiven;
    }
    [[maybe_unused]] const ssize_t written = ::write(m_wake[1], &what, 1);
    for (;;) {
        {
            std::lock_guard lock(m_mutex);
            if (m_commandsDone >= target)
                return;
        }
        QThread::usleep(200);
    }
}

// The header is 14 bytes: the 6-byte magic, then length and type in the machine's byte order. The
// length counts the payload alone, so the 16 bytes of {"success":true} make a frame of 30.
QByteArray FakeSwayServer::frame(quint32 type, const QByteArray& payload)
{
    QByteArray bytes("i3-ipc");
    const quint32 length = quint32(payload.size());
    bytes.append(reinterpret_cast<const char*>(&length), sizeof length);
    bytes.append(reinterpret_cast<const char*>(&type), sizeof type);
    return bytes + payload;
}

void FakeSwayServer::sendEvents()
{
    std::lock_guard lock(m_mutex);
    const QByteArray event = frame(windowEventType, R"({"change":"focus","container":{"id":44}})");
    for (int client : m_subscribed)
        writeAll(client, event);
}

void FakeSwayServer::serve()
{
    std::set<int> clients;
    for (;;) {
        // The listener is item 0, the pipe item 1 and the clients follow from 2. The list is
        // rebuilt each round because the set changes.
        std::vector<pollfd> items { { m_listener, POLLIN, 0 }, { m_wake[0], POLLIN, 0 } };
        for (int client : clients)
            items.push_back({ client, POLLIN, 0 });
        if (::poll(items.data(), nfds_t(items.size()), -1) < 0)
            continue;
        if (items[1].revents) {
            char command = 0;
            if (::read(m_wake[0], &command, 1) != 1 || command == 's')
                break;
            // sendEvents() locks the mutex itself, so it is called without the lock.
            if (command == 'e') {
                sendEvents();
            } else {
                std::lock_guard lock(m_mutex);
                for (int client : m_subscribed) {
                    // The descriptor leaves both sets, since the system may give its number to the
                    // next connection.
                    clients.erase(client);
                    ::close(client);
                }
                m_subscribed.clear();
            }
            // Counted after the work, so that command() does not return early. The round then
            // starts afresh, because the items may list descriptors just closed.
            std::lock_guard lock(m_mutex);
            ++m_commandsDone;
            continue;
        }
        if (items[0].revents) {
            const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0)
                clients.insert(client);
        }
        // A client that hung up is reported here too; its read fails and the connection is closed.
        for (size_t i = 2; i < items.size(); ++i) {
            if (!items[i].revents || serveRequest(items[i].fd))
                continue;
            {
                std::lock_guard lock(m_mutex);
                m_subscribed.erase(items[i].fd);
            }
            clients.erase(items[i].fd);
            ::close(items[i].fd);
        }
    }
    for (int client : clients)
        ::close(client);
}

bool FakeSwayServer::serveRequest(int client)
{
    char header[14];
    if (!readExactly(client, header, sizeof header))
        return false;
    quint32 length = 0, type = 0;
    // Copied out because offset 6 is not aligned for a quint32.
    std::memcpy(&length, header + 6, 4);
    std::memcpy(&type, header + 10, 4);
    QByteArray payload(qsizetype(length), Qt::Uninitialized);
    if (length > 0 && !readExactly(client, payload.data(), length))
        return false;
    std::optional<QByteArray> answer;
    {
        std::lock_guard lock(m_mutex);
        // Requests that get no answer are counted as well.
        ++m_requests[type];
        if (type == subscribeType) {
            if (m_acceptSubscriptions)
                m_subscribed.insert(client);
            answer = frame(type, m_acceptSubscriptions ? R"({"success":true})" : R"({"success":false})");
        } else if (type == versionType && m_subscribed.count(client)) {
            answer = frame(type, R"({"major":1,"minor":7})");
            // The flag works once. Event and answer go out in one buffer, event first.
            if (std::exchange(m_focusMovesBeforeQuestion, false))
                answer->prepend(frame(windowEventType, R"({"change":"focus","container":{"id":45}})"));
        } else if (m_responder) {
            answer = m_responder(type);
        }
    }
    if (!answer)
        return true; // the client waits in vain, and reconnects after its deadline
    return !answer->isEmpty() && writeAll(client, *answer);
}
