#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

// A stand-in for sway's IPC socket on a thread of its own, serving any number of connections. Each request (magic,
// length, type, payload) is answered with the raw bytes the responder returns for its type: no answer (none) leaves
// the client waiting, an empty answer closes the connection. Subscriptions are the server's own business: accepted
// or refused as told, and pushEvent() sends a window event to every subscribed connection. A subscribed connection
// that asks for the version is answered as sway answers it, after the events sway had for it.
class FakeSwayServer {
public:
    using Responder = std::function<std::optional<QByteArray>(quint32 type)>;

    explicit FakeSwayServer(QString socketPath);
    ~FakeSwayServer();
    FakeSwayServer(const FakeSwayServer&) = delete;
    FakeSwayServer& operator=(const FakeSwayServer&) = delete;

    bool isListening() const { return m_listener >= 0; }
    void setResponder(Responder responder);
    void setAcceptSubscriptions(bool accept);
    int requestCount(quint32 type) const;
    // Waits until the event has been written to every subscribed connection.
    void pushEvent();
    // Closes every subscribed connection, as sway does with a client that lets its events pile up.
    void dropSubscribers();
    // The focus moves just before the next question on a subscribed connection: its window event is not written
    // yet when the question arrives (sway writes events on its next turn), and goes out ahead of the answer.
    void moveFocusBeforeNextQuestion();

    // A well-formed reply.
    static QByteArray frame(quint32 type, const QByteArray& payload);

private:
    void serve();
    // False when the connection is to be closed.
    bool serveRequest(int client);
    void sendEvents();
    void command(char what);

    QString m_path;
    int m_listener = -1;
    int m_wake[2] = { -1, -1 };
    mutable std::mutex m_mutex;
    Responder m_responder;
    bool m_acceptSubscriptions = true;
    bool m_focusMovesBeforeQuestion = false;
    QMap<quint32, int> m_requests;
    std::set<int> m_subscribed;
    int m_commandsGiven = 0;
    int m_commandsDone = 0;
    std::thread m_thread;
};
