#include "fakeswayserver.h"

#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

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
    if (size_t(path.size()) >= sizeof(address.sun_path) || ::pipe2(m_wake, O_CLOEXEC) != 0)
        return;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    ::unlink(path.constData());
    m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(m_listener, 4) != 0) {
        if (m_listener >= 0)
            ::close(m_listener);
        m_listener = -1;
        return;
    }
    m_thread = std::thread([this] { serve(); });
}

FakeSwayServer::~FakeSwayServer()
{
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

int FakeSwayServer::requestCount() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

QByteArray FakeSwayServer::frame(quint32 type, const QByteArray& payload)
{
    QByteArray bytes("i3-ipc");
    const quint32 length = quint32(payload.size());
    bytes.append(reinterpret_cast<const char*>(&length), sizeof length);
    bytes.append(reinterpret_cast<const char*>(&type), sizeof type);
    return bytes + payload;
}

void FakeSwayServer::serve()
{
    for (;;) {
        pollfd items[] = { { m_listener, POLLIN, 0 }, { m_wake[0], POLLIN, 0 } };
        if (::poll(items, 2, -1) < 0 || items[1].revents)
            return;
        const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        const bool stopping = !serveClient(client);
        ::close(client);
        if (stopping)
            return;
    }
}

bool FakeSwayServer::serveClient(int client)
{
    for (;;) {
        pollfd items[] = { { client, POLLIN, 0 }, { m_wake[0], POLLIN, 0 } };
        if (::poll(items, 2, -1) < 0 || items[1].revents)
            return false;
        char header[14];
        if (!readExactly(client, header, sizeof header))
            return true;
        quint32 length = 0, type = 0;
        std::memcpy(&length, header + 6, 4);
        std::memcpy(&type, header + 10, 4);
        QByteArray payload(qsizetype(length), Qt::Uninitialized);
        if (length > 0 && !readExactly(client, payload.data(), length))
            return true;
        std::optional<QByteArray> answer;
        {
            std::lock_guard lock(m_mutex);
            ++m_requests;
            if (m_responder)
                answer = m_responder(type);
        }
        if (!answer)
            continue; // the client waits in vain, and reconnects after its deadline
        if (answer->isEmpty() || !writeAll(client, *answer))
            return true;
    }
}
