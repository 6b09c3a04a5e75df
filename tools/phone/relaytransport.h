#pragma once

#include "phonetransport.h"

#include <QUrl>
#include <QWebSocket>

// Through the cloud relay: joins the desktop's session as a "mobile" device, announces itself with a device_info
// naming the desktop's id, and wraps every message for the desktop. Ready once the desktop's device_info arrives;
// what the desktop sends is handed on unwrapped, the relay's own messages are noted on stderr.
class RelayTransport final : public PhoneTransport {
    Q_OBJECT
public:
    RelayTransport(const QString& relayUrl, const QString& desktopId, const QString& phoneId,
        const QString& deviceName = QStringLiteral("tessory-phone"), QObject* parent = nullptr);

    void open() override;
    void send(const QByteArray& json) override;
    void close() override;

private:
    void onTextMessage(const QString& message);
    QByteArray wrap(const QByteArray& inner) const;

    QString m_relayUrl;
    QString m_desktopId;
    QString m_phoneId;
    QString m_deviceName;
    QWebSocket m_socket;
    bool m_ready = false;
};
