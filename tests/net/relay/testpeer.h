#pragma once

#include <QJsonObject>
#include <QList>
#include <QWebSocket>

// A device on the relay played by the test: a phone, or a desktop where the relay itself is under test.
class TestPeer {
public:
    TestPeer();
    // Connects to relayUrl/ws/relay with the query given and waits for connect_success.
    bool connect(const QString& relayUrl, const QString& query);
    void send(const QJsonObject& message);
    void sendRaw(const QString& text) { m_socket.sendTextMessage(text); }
    void sendBinary(const QByteArray& data) { m_socket.sendBinaryMessage(data); }
    void close() { m_socket.close(); }

    // Waits for the next message of that type (the "message"s with an inner type also match by inner type) and
    // takes it and everything before it.
    std::optional<QJsonObject> waitFor(const QString& type, int timeoutMs = 5000);
    // Whether a message of that type arrives within the time; for checking that nothing comes.
    bool receives(const QString& type, int timeoutMs) { return waitFor(type, timeoutMs).has_value(); }
    QWebSocket& socket() { return m_socket; }

private:
    QWebSocket m_socket;
    QList<QJsonObject> m_received;
};

QJsonObject relayedMessage(const QString& target, const QJsonObject& inner);
