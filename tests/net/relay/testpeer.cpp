/*
 * Plays a device over a real WebSocket and lets a test wait for messages by type. Incoming texts
 * are parsed and queued in order of arrival, and a wait searches that queue, then removes the
 * match and everything before it. Messages therefore have to be awaited in the order they arrive.
 */
#include "testpeer.h"

#include "support/testsupport.h"

#include <QJsonDocument>

namespace {

QString typeOf(const QJsonObject& message)
{
    const QString type = message.value(QStringLiteral("type")).toString();
    if (type != QLatin1String("message"))
        return type;
    const QJsonValue data = message.value(QStringLiteral("data"));
    // The inner envelope may come as JSON text or as an object. Text that does not parse gives an
    // empty object and so an empty type.
    const QJsonObject inner
        = data.isString() ? QJsonDocument::fromJson(data.toString().toUtf8()).object() : data.toObject();
    return inner.value(QStringLiteral("type")).toString();
}

} // namespace

TestPeer::TestPeer()
{
    QObject::connect(&m_socket, &QWebSocket::textMessageReceived,
        [this](const QString& text) { m_received << QJsonDocument::fromJson(text.toUtf8()).object(); });
}

bool TestPeer::connect(const QString& relayUrl, const QString& query)
{
    m_socket.open(QUrl(relayUrl + QStringLiteral("/ws/relay?") + query));
    return waitFor(QStringLiteral("connect_success")).has_value();
}

void TestPeer::send(const QJsonObject& message)
{
    m_socket.sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
}

std::optional<QJsonObject> TestPeer::waitFor(const QString& type, int timeoutMs)
{
    qsizetype found = -1;
    TestSupport::waitUntil(
        [&] {
            // Starts from the front on each check, so a message that came before the wait also
            // counts.
            for (qsizetype i = 0; i < m_received.size(); ++i) {
                if (typeOf(m_received[i]) == type) {
                    found = i;
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
    if (found < 0)
        return std::nullopt;
    const QJsonObject message = m_received[found];
    // On a timeout this is not reached, and the queue stays whole for the next wait.
    m_received.remove(0, found + 1);
    return message;
}

QJsonObject relayedMessage(const QString& target, const QJsonObject& inner)
{
    return {
        { QStringLiteral("type"), QStringLiteral("message") },
        { QStringLiteral("targetDeviceId"), target },
        { QStringLiteral("data"), QString::fromUtf8(QJsonDocument(inner).toJson(QJsonDocument::Compact)) },
    };
}
