#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// One connection to sway's IPC socket: a request and its reply, framed as "i3-ipc", a 32-bit length and a 32-bit
// type in the host's byte order, then JSON. Blocking with a short deadline, since the focus is asked on the main
// thread right before keys go out. Any failure closes the connection; the next request opens a new one.
class SwayIpcConnection {
public:
    static constexpr quint32 subscribe = 2;
    static constexpr quint32 getTree = 4;
    static constexpr quint32 getVersion = 7;
    // A tree of a few hundred windows is well under a megabyte.
    static constexpr quint32 maximumReplyBytes = 4 * 1024 * 1024;
    static constexpr int timeoutMs = 250;

    explicit SwayIpcConnection(QString socketPath);
    ~SwayIpcConnection();
    SwayIpcConnection(const SwayIpcConnection&) = delete;
    SwayIpcConnection& operator=(const SwayIpcConnection&) = delete;

    // The reply's payload, or none with the reason in lastError().
    std::optional<QByteArray> request(quint32 type, const QByteArray& payload = {});
    const QString& lastError() const { return m_lastError; }

    // Subscribes this connection to the named events (a JSON list); true when sway accepted. From then on it is
    // watched with drainEvents() and questioned with barrier().
    bool subscribeTo(const QByteArray& events);
    enum class Events { None, Arrived, Lost };
    // Reads whatever events are waiting, without blocking, and says whether any were, or the connection is gone
    // (it is then left for the owner to close, after it stopped watching the socket).
    Events drainEvents();
    // Asks sway a question on the subscribed connection and waits for the answer: sway answers after everything it
    // received before the question, and its events come in order with the answer, so whatever sway did before,
    // it has said so by then. Whether events came first, or Lost (the reason in lastError()).
    Events barrier();
    // The socket to watch for events, or -1.
    int socket() const { return m_fd; }
    void close();

private:
    bool open();
    bool fail(const QString& reason);
    bool writeAll(const QByteArray& bytes, qint64 deadlineMs);
    bool readExactly(char* into, qsizetype count, qint64 deadlineMs);
    // Takes the complete messages off the front of what was received; false when they are not sway's framing.
    bool takeMessages(int* events, bool* answered);

    QString m_socketPath;
    int m_fd = -1;
    QString m_lastError;
    // What came on a subscribed connection and is not yet a whole message.
    QByteArray m_received;
};
