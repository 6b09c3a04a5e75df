#pragma once

#include <QByteArray>
#include <QString>

// The least a WebSocket peer can do over a blocking socket, so that neither side of a floor measurement pays for
// a library: the client masks what it sends, the server does not.
class RawWebSocket {
public:
    RawWebSocket() = default;
    explicit RawWebSocket(int fd)
        : m_fd(fd)
    {
    }
    ~RawWebSocket();
    RawWebSocket(const RawWebSocket&) = delete;
    RawWebSocket& operator=(const RawWebSocket&) = delete;

    // Connects to 127.0.0.1:port and upgrades the request for path.
    bool connectTo(quint16 port, const QByteArray& path);
    // Reads the upgrade request and answers it; returns the path asked for, or an empty array.
    QByteArray acceptUpgrade();

    bool sendText(const QByteArray& payload, bool masked);
    // The next text frame's payload; an empty array when the peer closed or broke the protocol.
    QByteArray readText();

private:
    bool fill(qsizetype bytes);
    bool writeAll(const char* data, qsizetype size);

    int m_fd = -1;
    QByteArray m_buffer;
};
