#pragma once

#include "net/lan/localwebsocketserver.h"

#include <QByteArray>
#include <QHostAddress>
#include <QMutex>
#include <QObject>
#include <QStringList>
#include <QTcpSocket>

#include <memory>
#include <vector>

namespace LanTest {

// Every log line appended to the diagnostics log while it lives, without its time stamp.
class LogWatch : public QObject {
public:
    LogWatch();
    QStringList lines() const { return m_lines; }
    void clear() { m_lines.clear(); }
    bool contains(const QString& text) const;
    // Waits (running the event loop) until a line contains text.
    bool waitFor(const QString& text, int timeoutMs = 5000);
    int count(const QString& text) const;

private:
    QStringList m_lines;
};

struct ReceivedText {
    LanSessionRef session;
    QString text;
    std::optional<QString> mode;
    std::optional<TextOptions> options;
    QString messageId;
    DeliveryCompletion completion;
    bool onMainThread = false;
    // As the server counted them, for its log line and the next.
    qsizetype characters = -1;
};

// A server on an ephemeral port whose callbacks record what they saw and on which thread.
class RecordingServer {
public:
    explicit RecordingServer(Clock& clock);
    ~RecordingServer();

    LocalWebSocketServer& server() { return *m_server; }
    quint16 port() const { return m_port; }
    // Starts on port 0 and waits until listening.
    bool start();

    std::vector<LocalConnectionState> states() const;
    std::vector<std::pair<bool, QString>> listening() const;
    std::vector<QStringList> infos() const;
    std::vector<InputPreviewMessage> previews() const;
    std::vector<QByteArray> images() const;
    std::vector<ReceivedText> texts() const;
    // What the main-thread session callbacks saw, in order: "started #N address", "identity #N name|maker|model",
    // "image #N", "ended #N".
    QStringList sessionEvents() const;
    // Per callback name, whether each call ran on the main thread.
    QStringList threadLog() const;

private:
    void note(const QString& callback);

    std::unique_ptr<LocalWebSocketServer> m_server;
    quint16 m_port = 0;
    mutable QMutex m_mutex;
    std::vector<LocalConnectionState> m_states;
    std::vector<std::pair<bool, QString>> m_listening;
    std::vector<QStringList> m_infos;
    std::vector<InputPreviewMessage> m_previews;
    std::vector<QByteArray> m_images;
    std::vector<ReceivedText> m_texts;
    QStringList m_sessionEvents;
    QStringList m_threads;
};

// A frame as the desktop sends it.
struct ServerFrame {
    quint8 firstByte = 0;
    QByteArray payload;
};

// A phone written byte by byte, to check exactly what the server answers.
class RawClient {
public:
    // from: the local address to connect from (attackers on 127.0.0.2 and up), or any.
    explicit RawClient(quint16 port, const QHostAddress& from = {});
    // Limits what Qt reads from the system for us, so a test can play a phone that stops reading.
    void stopReading() { m_socket->setReadBufferSize(1); }
    bool isConnected() const;
    void write(const QByteArray& bytes);
    // Sends bytes and the end of the stream in one TCP segment.
    void writeAndClose(const QByteArray& bytes);
    // Everything received so far (waits up to timeoutMs for at least minBytes).
    QByteArray read(qsizetype minBytes, int timeoutMs = 5000);
    QByteArray received();
    // Waits for expected at the front of what was received and consumes it.
    bool take(const QByteArray& expected, int timeoutMs = 5000);
    // Waits until the server has closed the connection; returns everything received.
    QByteArray readUntilClosed(int timeoutMs = 5000);
    bool waitClosed(int timeoutMs = 5000);
    bool isClosed() const;

    // Sends a plain upgrade request, reads the exact 101 answer and returns the greeting frame that follows.
    std::optional<ServerFrame> upgrade();
    // The next complete frame from the server, or nothing within timeoutMs.
    std::optional<ServerFrame> nextFrame(int timeoutMs = 5000);
    // A masked frame as a phone sends it.
    static QByteArray clientFrame(quint8 opcode, const QByteArray& payload, bool masked = true);
    static QByteArray upgradeRequest(const QByteArray& extraHeaders = {});

private:
    std::unique_ptr<QTcpSocket> m_socket;
    QByteArray m_buffer;
    bool m_closed = false;
};

} // namespace LanTest
