#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <mutex>
#include <optional>
#include <thread>

// A stand-in for sway's IPC socket on a thread of its own: each request (magic, length, type, payload) is answered
// with the raw bytes the responder returns for its type. No answer (none) leaves the client waiting; an empty answer
// closes the connection.
class FakeSwayServer {
public:
    using Responder = std::function<std::optional<QByteArray>(quint32 type)>;

    explicit FakeSwayServer(QString socketPath);
    ~FakeSwayServer();
    FakeSwayServer(const FakeSwayServer&) = delete;
    FakeSwayServer& operator=(const FakeSwayServer&) = delete;

    bool isListening() const { return m_listener >= 0; }
    void setResponder(Responder responder);
    int requestCount() const;

    // A well-formed reply.
    static QByteArray frame(quint32 type, const QByteArray& payload);

private:
    void serve();
    bool serveClient(int client);

    QString m_path;
    int m_listener = -1;
    int m_wake[2] = { -1, -1 };
    mutable std::mutex m_mutex;
    Responder m_responder;
    int m_requests = 0;
    std::thread m_thread;
};
