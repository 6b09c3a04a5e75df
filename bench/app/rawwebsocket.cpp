/*
 * Speaks just enough of the WebSocket protocol over a blocking loopback socket to time round trips
 * without an event loop. One side calls connectTo, the other acceptUpgrade on a connection it was
 * given; after that both exchange frames with sendText and readText. Bytes received but not yet
 * used stay in m_buffer, which handshake and frames share, so whatever arrives behind the
 * handshake is kept for the first readText. All reading goes through fill and all writing through
 * writeAll, which hide partial reads and writes.
 */
#include "rawwebsocket.h"

#include <QCryptographicHash>
#include <QList>

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Turns off Nagle's algorithm, which could hold a small frame back until earlier data is
// acknowledged and so add to the measured times.
void setNoDelay(int fd)
{
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

} // namespace

// The object owns its descriptor; a negative one means that there is nothing to close.
RawWebSocket::~RawWebSocket()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

// Meant for one call per object, since it overwrites m_fd. After a failure the descriptor stays
// there until the destructor closes it, so a new attempt takes a new object.
bool RawWebSocket::connectTo(quint16 port, const QByteArray& path)
{
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return false;
    setNoDelay(m_fd);
    const QByteArray request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port)
        + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
          "Sec-WebSocket-Version: 13\r\n\r\n";
    if (!writeAll(request.constData(), request.size()))
        return false;
    // Asks for one byte more than there is, which accepts whatever arrives next, until the blank
    // line that ends the headers is in.
    while (!m_buffer.contains("\r\n\r\n")) {
        if (!fill(m_buffer.size() + 1))
            return false;
    }
    const qsizetype end = m_buffer.indexOf("\r\n\r\n") + 4;
    const bool upgraded = m_buffer.startsWith("HTTP/1.1 101");
    m_buffer.remove(0, end);
    return upgraded;
}

// Returns the path of the request, or nothing if the connection failed: "GET /sync HTTP/1.1" gives
// "/sync".
QByteArray RawWebSocket::acceptUpgrade()
{
    setNoDelay(m_fd);
    while (!m_buffer.contains("\r\n\r\n")) {
        if (!fill(m_buffer.size() + 1))
            return {};
    }
    const qsizetype end = m_buffer.indexOf("\r\n\r\n") + 4;
    const QByteArray head = m_buffer.left(end);
    m_buffer.remove(0, end);
    QByteArray key;
    for (const QByteArray& line : head.split('\n')) {
        // Header names ignore case but the key's value does not, so the lower-cased copy serves
        // only for the comparison. 18 is the length of the name with its colon; trimmed() also
        // drops the '\r' that splitting at '\n' leaves.
        if (line.toLower().startsWith("sec-websocket-key:"))
            key = line.mid(18).trimmed();
    }
    // The protocol's proof that the server understood the upgrade: the key followed by this fixed
    // GUID, hashed with SHA-1, in Base64.
    const QByteArray accept
        = QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11", QCryptographicHash::Sha1).toBase64();
    const QByteArray answer = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Accept: "
        + accept + "\r\n\r\n";
    if (!writeAll(answer.constData(), answer.size()))
        return {};
    const QList<QByteArray> requestLine = head.left(head.indexOf('\r')).split(' ');
    return requestLine.value(1);
}

bool RawWebSocket::sendText(const QByteArray& payload, bool masked)
{
    QByteArray frame;
    // 14 is the longest header: 2 bytes, 8 of extended length and 4 of mask.
    frame.reserve(payload.size() + 14);
    frame.append(char(0x81));
    const char maskBit = masked ? char(0x80) : char(0);
    const quint64 size = quint64(payload.size());
    // The second byte holds lengths up to 125 itself; 126 and 127 announce 2 or 8 length bytes,
    // highest first. A payload of 200 bytes gives 126, 0x00, 0xc8.
    if (size < 126) {
        frame.append(char(maskBit | char(size)));
    } else if (size < 65536) {
        frame.append(char(maskBit | 126));
        frame.append(char(size >> 8));
        frame.append(char(size & 0xff));
    } else {
        frame.append(char(maskBit | 127));
        for (int shift = 56; shift >= 0; shift -= 8)
            frame.append(char((size >> shift) & 0xff));
    }
    if (!masked) {
        frame.append(payload);
    } else {
        const char mask[4] = { 0x12, 0x34, 0x56, 0x78 };
        frame.append(mask, 4);
        const qsizetype start = frame.size();
        frame.append(payload);
        char* data = frame.data() + start;
        for (qsizetype i = 0; i < payload.size(); ++i)
            data[i] ^= mask[i & 3];
    }
    return writeAll(frame.constData(), frame.size());
}

// Returns the next text frame's payload and skips frames that are neither text nor close. An empty
// result stands for a close frame or a failed read, so callers take it as the end.
QByteArray RawWebSocket::readText()
{
    while (true) {
        if (!fill(2))
            return {};
        const auto* head = reinterpret_cast<const unsigned char*>(m_buffer.constData());
        const int opcode = head[0] & 0x0f;
        const bool masked = head[1] & 0x80;
        quint64 size = head[1] & 0x7f;
        qsizetype offset = 2;
        if (size == 126) {
            if (!fill(4))
                return {};
            // fill may have reallocated m_buffer, so the pointer has to be taken again.
            head = reinterpret_cast<const unsigned char*>(m_buffer.constData());
            size = (quint64(head[2]) << 8) | head[3];
            offset = 4;
        } else if (size == 127) {
            if (!fill(10))
                return {};
            head = reinterpret_cast<const unsigned char*>(m_buffer.constData());
            size = 0;
            for (int i = 2; i < 10; ++i)
                size = (size << 8) | head[i];
            offset = 10;
        }
        // The mask sits between the length and the payload. For a masked frame of 200 bytes,
        // maskAt is 4, the payload starts at 8 and the frame ends at 208.
        const qsizetype maskAt = offset;
        if (masked)
            offset += 4;
        if (!fill(offset + qsizetype(size)))
            return {};
        QByteArray payload = m_buffer.mid(offset, qsizetype(size));
        if (masked) {
            const char* mask = m_buffer.constData() + maskAt;
            char* data = payload.data();
            for (qsizetype i = 0; i < payload.size(); ++i)
                data[i] ^= mask[i & 3];
        }
        // Drops just this frame; the start of a following one may already be in the buffer. The
        // mask pointer above is not valid beyond this point.
        m_buffer.remove(0, offset + qsizetype(size));
        if (opcode == 0x8)
            return {};
        if (opcode == 0x1)
            return payload;
    }
}

// Makes sure that m_buffer holds at least `bytes` bytes in total, counting those already there. It
// offers read at least 64 KiB of room, so one call may bring in more than was asked for.
bool RawWebSocket::fill(qsizetype bytes)
{
    if (m_buffer.size() >= bytes)
        return true;
    const qsizetype had = m_buffer.size();
    m_buffer.resize(qMax(bytes, had + 65536));
    qsizetype filled = had;
    while (filled < bytes) {
        const ssize_t got = ::read(m_fd, m_buffer.data() + filled, size_t(m_buffer.size() - filled));
        if (got <= 0) {
            // End of stream or an error: cut off the unfilled room, but keep what did arrive.
            m_buffer.resize(filled);
            return false;
        }
        filled += got;
    }
    m_buffer.resize(filled);
    return true;
}

// write may take only part of the data, so this goes on with the rest until nothing is left.
bool RawWebSocket::writeAll(const char* data, qsizetype size)
{
    while (size > 0) {
        const ssize_t written = ::write(m_fd, data, size_t(size));
        if (written <= 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}
