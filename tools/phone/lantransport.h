#pragma once

#include "phonetransport.h"

#include <QWebSocket>

// Straight to the desktop's LAN port. Ready once the desktop's greeting has arrived.
class LanTransport final : public PhoneTransport {
    Q_OBJECT
public:
    LanTransport(const QString& host, quint16 port, QObject* parent = nullptr);

    void open() override;
    void send(const QByteArray& json) override;
    void close() override;

private:
    void onTextMessage(const QString& message);

    QString m_host;
    quint16 m_port;
    QWebSocket m_socket;
    bool m_ready = false;
};
