/*
 * Carries phone messages over one WebSocket, with each message packed as text inside a JSON
 * envelope addressed to a single desktop. After open, the relay's connect_success triggers the
 * device_info announcement. The desktop's own device_info then flips m_ready, and ready is
 * emitted. Incoming text goes through onTextMessage, which sorts relay notices from desktop
 * messages, while send and the announcement share wrap.
 */
#include "relaytransport.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include <cstdio>

RelayTransport::RelayTransport(const QString& relayUrl, const QString& desktopId, const QString& phoneId,
    const QString& deviceName, QObject* parent)
    : PhoneTransport(parent)
    , m_relayUrl(relayUrl)
    , m_desktopId(desktopId)
    , m_phoneId(phoneId)
    , m_deviceName(deviceName)
{
    connect(&m_socket, &QWebSocket::connected, this, [this] {
        // QWebSocket has no socket option setter of its own, so the TCP socket is looked up among
        // its children once connected. Low delay sends small messages at once instead of holding
        // them back to be merged.
        if (auto* tcp = m_socket.findChild<QAbstractSocket*>())
            tcp->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    });
    connect(&m_socket, &QWebSocket::textMessageReceived, this, &RelayTransport::onTextMessage);
    connect(&m_socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
        [this] { emit failed(m_socket.errorString()); });
    connect(&m_socket, &QWebSocket::disconnected, this, &PhoneTransport::closed);
}

void RelayTransport::open()
{
    // Percent-encoding keeps an id containing & or = from splitting the query; its result is plain
    // ASCII, so fromLatin1 loses nothing.
    const auto encoded = [](const QString& value) { return QString::fromLatin1(QUrl::toPercentEncoding(value)); };
    QString base = m_relayUrl;
    // Avoids a double slash before the path: a base ending in "//" loses both.
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    m_socket.open(QUrl(base + QStringLiteral("/ws/relay?deviceId=") + encoded(m_phoneId)
        + QStringLiteral("&deviceType=mobile&sessionId=") + encoded(m_desktopId)));
}

// The inner message becomes a JSON string in data, not a nested object, so the receiver parses
// twice. Every envelope gets a fresh messageId, even when the same inner message is sent again.
QByteArray RelayTransport::wrap(const QByteArray& inner) const
{
    const QJsonObject outer {
        { QStringLiteral("version"), QStringLiteral("1.0") },
        { QStringLiteral("type"), QStringLiteral("message") },
        { QStringLiteral("messageId"), QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() },
        { QStringLiteral("timestamp"), QDateTime::currentMSecsSinceEpoch() },
        { QStringLiteral("targetDeviceId"), m_desktopId },
        { QStringLiteral("data"), QString::fromUtf8(inner) },
    };
    return QJsonDocument(outer).toJson(QJsonDocument::Compact);
}

void RelayTransport::send(const QByteArray& json)
{
    m_socket.sendTextMessage(QString::fromUtf8(wrap(json)));
}

void RelayTransport::close()
{
    m_socket.flush();
    m_socket.close();
}

void RelayTransport::onTextMessage(const QString& message)
{
    // Text that is not a JSON object yields an empty object here, hence an empty type, and ends up
    // logged as "?" below.
    const QJsonObject outer = QJsonDocument::fromJson(message.toUtf8()).object();
    const QString type = outer.value(QStringLiteral("type")).toString();
    if (type == QLatin1String("connect_success")) {
        // Announce this phone to the desktop it means to reach; that also matches it when the relay did not.
        const QJsonObject info {
            { QStringLiteral("version"), QStringLiteral("1.0") },
            { QStringLiteral("type"), QStringLiteral("device_info") },
            { QStringLiteral("timestamp"), QDateTime::currentMSecsSinceEpoch() },
            { QStringLiteral("data"),
                QJsonObject { { QStringLiteral("deviceName"), m_deviceName },
                    { QStringLiteral("manufacturer"), QStringLiteral("Tessory") },
                    { QStringLiteral("model"), QStringLiteral("simulator") },
                    { QStringLiteral("relayDeviceId"), m_desktopId } } },
        };
        send(QJsonDocument(info).toJson(QJsonDocument::Compact));
    }
    // connect_success also reaches this point and is logged. A "message" from any other device id
    // is logged by type and dropped.
    if (type != QLatin1String("message") || outer.value(QStringLiteral("fromDeviceId")).toString() != m_desktopId) {
        std::fprintf(stderr, "tessory-phone: relay: %s\n", qPrintable(type.isEmpty() ? QStringLiteral("?") : type));
        return;
    }
    const QByteArray inner = outer.value(QStringLiteral("data")).toString().toUtf8();
    // Emitted before ready, so a directly connected listener sees the device_info first. Later
    // device_info messages are still passed on, but m_ready keeps ready from firing twice.
    emit messageReceived(inner);
    if (!m_ready
        && QJsonDocument::fromJson(inner).object().value(QStringLiteral("type")) == QStringLiteral("device_info")) {
        m_ready = true;
        emit ready();
    }
}
