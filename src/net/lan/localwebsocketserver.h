#pragma once

#include "net/lan/localwebsocketcallbacks.h"
#include "platform/clock.h"

#include <QObject>
#include <QThread>

class LocalWebSocketCore;

// The desktop's own WebSocket server for phones on the local network. Created, configured, started and stopped
// on the main thread; the listener and every connection live on a work thread of their own.
class LocalWebSocketServer : public QObject {
    Q_OBJECT
public:
    static constexpr quint16 defaultPort = 8888;

    explicit LocalWebSocketServer(Clock& clock = Clock::system(), QObject* parent = nullptr);
    ~LocalWebSocketServer() override;

    // Install before start; each is called on the thread documented in LocalWebSocketCallbacks.
    void setOnListeningChange(std::function<void(bool listening, QString status)> callback);
    void setOnConnectionState(std::function<void(LocalConnectionState state)> callback);
    void setOnConnectionInfo(std::function<void(QString name, QString detail, QString model)> callback);
    void setOnSessionStarted(decltype(LocalWebSocketCallbacks::onSessionStarted) callback);
    void setOnSessionEnded(decltype(LocalWebSocketCallbacks::onSessionEnded) callback);
    void setOnPhoneIdentity(decltype(LocalWebSocketCallbacks::onPhoneIdentity) callback);
    void setOnInputPreview(decltype(LocalWebSocketCallbacks::onInputPreview) callback);
    void setOnImageReceived(decltype(LocalWebSocketCallbacks::onImageReceived) callback);
    void setOnTextReceived(decltype(LocalWebSocketCallbacks::onTextReceived) callback);

    // The browser page's token (empty: no page session is accepted). A new one closes the sessions of the old.
    void setBrowserToken(const QString& token);

    // Both return at once; the work happens on the work thread. Start while running restarts.
    void start(quint16 port = defaultPort);
    void stop();
    // Ends the session if it is still open (a phone the user refused); the reason goes to its close log line.
    void closeSession(quint64 sessionId, const QString& reason);

    // The bound port while listening (useful after start(0)), else 0.
    quint16 serverPort() const;

private:
    void post(std::function<void(LocalWebSocketCore&)> work);

    QThread m_thread;
    LocalWebSocketCore* m_core;
};
