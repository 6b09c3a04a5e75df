#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHostAddress>
#include <QObject>
#include <QUrl>

class QTcpSocket;

// The relay's end of one device's WebSocket: the upgrade, then frames read in place from the receive buffer and
// each outgoing message written as one frame. Messages are handed over as the device sent them (valid UTF-8,
// text or binary alike), so that forwarding copies them once.
class RelaySocket : public QObject {
    Q_OBJECT
public:
    // What all sockets together may hold of messages being read. Asked before bytes are taken from the
    // connection; a socket that may not read waits, its bytes left to the kernel, until resumeReading().
    class ReadBudget {
    public:
        virtual ~ReadBudget() = default;
        virtual bool mayRead(RelaySocket& socket, qint64 bytes) = 0;
        virtual void holding(RelaySocket& socket, qint64 delta) = 0;
    };

    struct Limits {
        qint64 maxMessageBytes = 16ll * 1024 * 1024;
        int handshakeTimeoutMs = 10'000;
    };

    RelaySocket(QTcpSocket* socket, Limits limits, ReadBudget& budget, QObject* parent = nullptr);
    ~RelaySocket() override;

    QUrl requestUrl() const { return m_url; }
    QHostAddress peerAddress() const;
    qint64 bytesToWrite() const;
    qint64 heldBytes() const { return m_held; }

    void sendText(QByteArrayView payload) { sendText(payload, {}); }
    // One text frame of body followed by tail, built in one buffer.
    void sendText(QByteArrayView body, QByteArrayView tail);
    void ping();
    // Sends a close frame; the connection ends when the device answers it (or is aborted).
    void close(int code, const QString& reason);
    void abort();
    void resumeReading();

signals:
    void upgraded();
    // A whole message, valid UTF-8; payload is valid only during the call.
    void message(const QByteArray& payload);
    void pong();
    void bytesWritten();
    void disconnected();

private:
    enum class State { Handshake, Open, Closing, Closed };

    void onReadyRead();
    void handshake();
    void processFrames();
    // False when the connection is done with (closed, or failed).
    bool onFrame(quint8 opcode, bool fin, const QByteArray& payload);
    void deliver(const QByteArray& payload, bool text);
    void fail(int code, const QString& reason);
    void writeFrame(quint8 opcode, QByteArrayView body, QByteArrayView tail = {});
    void updateHeld();

    QTcpSocket* m_socket;
    Limits m_limits;
    ReadBudget& m_budget;
    State m_state = State::Handshake;
    QUrl m_url;
    QByteArray m_buffer;
    // A message arriving in several frames, and its opcode (0 when none is).
    QByteArray m_fragments;
    quint8 m_fragmentOpcode = 0;
    qint64 m_held = 0;
    bool m_processing = false;
    bool m_waiting = false;
};
