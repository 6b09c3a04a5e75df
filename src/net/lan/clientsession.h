#pragma once

#include "net/lan/lansessionref.h"
#include "platform/clock.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

class QHostAddress;
class QTcpSocket;

// One accepted TCP connection: its receive buffer, its idle rule and its way out. Lives on the server's work
// thread; the server hears about new bytes through dataReceived and about the end through connectionEnded.
class ClientSession : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 maxReadBytes = 1024 * 1024;
    // Above this the peer is sending something we will never finish reading, or not reading what we send.
    static constexpr qsizetype maxBufferBytes = 64 * 1024 * 1024;
    static constexpr qint64 idleCheckIntervalMs = 30'000;
    static constexpr qint64 idleLimitMs = 180'000;

    // Takes ownership of socket.
    ClientSession(quint64 id, QTcpSocket* socket, Clock& clock, QObject* parent = nullptr);
    ~ClientSession() override;

    quint64 id() const { return m_id; }
    bool isClosed() const { return m_closed; }
    bool handshakeDone() const { return m_handshakeDone; }
    void setHandshakeDone() { m_handshakeDone = true; }
    // Became the current phone at some point (its end is then reported).
    bool wasPromoted() const { return m_promoted; }
    void setPromoted() { m_promoted = true; }
    // Upgraded by the browser page with its token.
    bool isBrowser() const { return m_browser; }
    void setBrowser() { m_browser = true; }
    QByteArray& buffer() { return m_buffer; }
    QString remoteEndpoint() const;
    // The peer's address without its port (an IPv4-mapped address as IPv4).
    const QString& peerHost() const { return m_peerHost; }
    LanSessionRef ref() const { return LanSessionRef { m_id, m_peerHost, m_browser }; }
    static QString hostText(const QHostAddress& address);

    // Arms the idle check and reads what is already there.
    void start();
    // Idempotent: logs once, stops the timers and ends the connection after what was already queued is sent.
    void close(const QString& reason);

    // error is empty when the bytes reached the system.
    using SendCompletion = std::function<void(std::optional<QString> error)>;
    void send(const QByteArray& bytes, SendCompletion completion = {});
    // One text frame; a failed send closes the session.
    void sendText(const QByteArray& utf8);
    void sendPong(const QByteArray& payload);

    // "[LocalWS #N]" + suffix.
    void log(const QString& suffix) const;
    void setHandshakeDeadline(std::unique_ptr<ClockTimer> timer) { m_handshakeDeadline = std::move(timer); }

Q_SIGNALS:
    // New bytes are in buffer() and the session is still open.
    void dataReceived();
    // The connection is gone; the session may be deleted once the server has forgotten it.
    void connectionEnded();

private:
    void readAvailable();
    void onBytesWritten(qint64 bytes);
    void onError();
    void idleCheck();
    // The peer has ended its stream and everything before the end has been read.
    bool peerHasClosed() const;

    struct PendingSend {
        qint64 end;
        SendCompletion completion;
    };

    QTcpSocket* m_socket;
    Clock& m_clock;
    const quint64 m_id;
    QByteArray m_buffer;
    bool m_handshakeDone = false;
    bool m_promoted = false;
    bool m_browser = false;
    bool m_closed = false;
    bool m_ended = false;
    qint64 m_lastRxAt;
    const qint64 m_startedAt;
    const QString m_peerHost;
    std::unique_ptr<ClockTimer> m_idleTimer;
    std::unique_ptr<ClockTimer> m_handshakeDeadline;
    std::unique_ptr<ClockTimer> m_lingerTimer;
    qint64 m_bytesQueued = 0;
    qint64 m_bytesWritten = 0;
    std::deque<PendingSend> m_pendingSends;
};
