#pragma once

#include "net/relay/relaytask.h"

#include <QSslConfiguration>

#include <optional>

class QWebSocket;

// A relay connection over Qt WebSockets, ws:// or wss://. TLS trusts the system's store unless a configuration
// is given (tests trust their own throwaway certificate that way).
class WebSocketRelayTask final : public RelayTask {
    Q_OBJECT
public:
    // Larger messages close the connection rather than grow memory without bound.
    static constexpr quint64 maxIncomingMessageBytes = 64ull * 1024 * 1024;

    WebSocketRelayTask(const QUrl& url, const std::optional<QSslConfiguration>& ssl, QObject* parent);
    ~WebSocketRelayTask() override;

    static RelayTaskFactory factory(std::optional<QSslConfiguration> ssl = std::nullopt);

    void resume() override;
    void cancel() override;
    void sendText(const QString& text, SendCompletion completion) override;

private:
    void onError();
    void onDisconnected();

    QUrl m_url;
    QWebSocket* m_socket;
    bool m_opened = false;
    bool m_cancelled = false;
};
