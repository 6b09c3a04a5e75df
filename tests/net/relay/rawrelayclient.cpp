/*
 * Speaks just enough HTTP and WebSocket over plain TCP to show what a relay puts on the wire. A
 * connection has to be upgraded by open() before waitForClose() is called, and both work on one
 * buffer, so frames that arrive together with the upgrade response are kept for the frame parser.
 * The metrics helpers use a socket of their own and treat the page as plain text.
 */
#include "rawrelayclient.h"

#include "support/testsupport.h"

#include <QDeadlineTimer>

bool RawRelayClient::open(quint16 port, const QString& query, int receiveBufferBytes)
{
    // Qt reads whatever arrives into the socket's own buffer while the event loop runs: a receiver that falls
    // behind needs that buffer bounded as well as the kernel's.
    if (receiveBufferBytes > 0) {
        m_socket.setReadBufferSize(receiveBufferBytes);
        m_socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, receiveBufferBytes);
    }
    m_socket.connectToHost(QHostAddress::LocalHost, port);
    if (!m_socket.waitForConnected(5000))
        return false;
    m_socket.write("GET /ws/relay?" + query.toUtf8()
        + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    const bool upgraded = TestSupport::waitUntil([&] {
        m_buffer += m_socket.readAll();
        return m_buffer.contains("\r\n\r\n");
    });
    if (!upgraded || !m_buffer.startsWith("HTTP/1.1 101"))
        return false;
    m_buffer.remove(0, m_buffer.indexOf("\r\n\r\n") + 4);
    return true;
}

// Takes whole frames off the front of the buffer and discards those that are not a close, so a
// later call carries on behind them.
int RawRelayClient::waitForClose(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        // Server frames are unmasked: FIN/opcode, length (7, 16 or 64 bits), payload.
        while (m_buffer.size() >= 2) {
            const int opcode = quint8(m_buffer[0]) & 0x0f;
            qint64 length = quint8(m_buffer[1]) & 0x7f;
            int header = 2;
            // 126 announces a two-byte length, high byte first, so 0x01 0x00 means 256; 127
            // announces eight bytes.
            if (length == 126 && m_buffer.size() >= 4) {
                length = (quint8(m_buffer[2]) << 8) | quint8(m_buffer[3]);
                header = 4;
            } else if (length == 127 && m_buffer.size() >= 10) {
                length = 0;
                for (int i = 2; i < 10; ++i)
                    length = (length << 8) | quint8(m_buffer[i]);
                header = 10;
            } else if (length >= 126) {
                // The extended length is still incomplete. Nothing has been consumed, so the frame
                // is parsed again from its first byte when more data is in.
                break;
            }
            if (m_buffer.size() < header + length)
                break;
            const QByteArray payload = m_buffer.mid(header, length);
            m_buffer.remove(0, header + length);
            if (opcode == 0x8) {
                m_reason = QString::fromUtf8(payload.mid(2));
                // The code is two bytes, high byte first: 0x0F 0xA4 gives 4004. A close frame
                // without a code yields 1005, which keeps it apart from the 0 for no close frame.
                return payload.size() >= 2 ? (quint8(payload[0]) << 8) | quint8(payload[1]) : 1005;
            }
        }
        // A closed connection can still hold unread bytes, perhaps the close frame itself, so
        // giving up also requires that none are left.
        if (m_socket.state() != QAbstractSocket::ConnectedState && m_socket.bytesAvailable() == 0)
            return 0;
        TestSupport::waitUntil([&] { return m_socket.bytesAvailable() > 0; }, 50);
        m_buffer += m_socket.readAll();
    }
    return 0;
}

RawClose rawClose(quint16 port, const QString& query)
{
    RawRelayClient client;
    if (!client.open(port, query))
        return {};
    const int code = client.waitForClose();
    return { code, client.closeReason() };
}

QByteArray scrapeMetrics(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000))
        return {};
    socket.write("GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    QByteArray response;
    // The request asks for the connection to be closed, so the disconnect marks the end of the
    // body and no length has to be parsed.
    TestSupport::waitUntil([&] {
        response += socket.readAll();
        return socket.state() == QAbstractSocket::UnconnectedState;
    });
    response += socket.readAll();
    return response.mid(response.indexOf("\r\n\r\n") + 4);
}

double metricValue(const QByteArray& metrics, const QByteArray& sample)
{
    for (const QByteArray& line : metrics.split('\n')) {
        // The added space makes the name match whole: "up" finds "up 1" but not "up_total 5".
        if (line.startsWith(sample + ' '))
            return line.mid(sample.size() + 1).toDouble();
    }
    return -1;
}
