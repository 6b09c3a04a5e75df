/*
 * Opens a TCP socket that is non-blocking, closed on exec, bound and listening. One path serves
 * IPv6 and dual-stack addresses and the other IPv4; every failure after the socket exists goes
 * through fail(), which closes it, so the caller owns a descriptor only on success.
 */
#include "relaylistener.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace RelayListener {

namespace {

int fail(int fd, QString* error)
{
    *error = QString::fromLocal8Bit(std::strerror(errno));
    // The error text is taken first because close() may overwrite errno. A descriptor below 0 was
    // never opened.
    if (fd >= 0)
        ::close(fd);
    return -1;
}

} // namespace

int open(const QHostAddress& host, quint16 port, bool reusePort, QString* error)
{
    // Any means one IPv6 socket that also takes IPv4 connections.
    const bool any = host == QHostAddress::Any;
    const bool v6 = any || host.protocol() == QAbstractSocket::IPv6Protocol || host == QHostAddress::AnyIPv6;
    const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        // A machine without IPv6 still serves every IPv4 address.
        if (any)
            return open(QHostAddress::AnyIPv4, port, reusePort, error);
        return fail(fd, error);
    }
    const int on = 1;
    const int off = 0;
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
        return fail(fd, error);
    if (reusePort && ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0)
        return fail(fd, error);
    int bound;
    if (v6) {
        // Must come before bind(). The system's default may be IPv6 only, which would shut out
        // IPv4 devices.
        if (any && ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0)
            return fail(fd, error);
        sockaddr_in6 address {};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(port);
        if (any || host == QHostAddress::AnyIPv6) {
            address.sin6_addr = in6addr_any;
        } else {
            const Q_IPV6ADDR bytes = host.toIPv6Address();
            std::memcpy(&address.sin6_addr, bytes.c, sizeof address.sin6_addr);
            address.sin6_scope_id = host.scopeId().toUInt();
        }
        bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } else {
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        // toIPv4Address() gives host byte order, unlike the IPv6 bytes above, hence htonl.
        address.sin_addr.s_addr = htonl(host == QHostAddress::AnyIPv4 ? INADDR_ANY : host.toIPv4Address());
        bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    }
    if (bound != 0 || ::listen(fd, SOMAXCONN) != 0)
        return fail(fd, error);
    return fd;
}

} // namespace RelayListener
