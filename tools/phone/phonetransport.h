#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

// A way to reach the desktop as a phone would. Commands speak JSON messages through it and do not care
// whether a LAN socket or a relay carries them.
class PhoneTransport : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual void open() = 0;
    // One JSON message, as one WebSocket text message.
    virtual void send(const QByteArray& json) = 0;
    // Ends the connection once what was sent has gone out; closed follows.
    virtual void close() = 0;

Q_SIGNALS:
    // The desktop can take messages now.
    void ready();
    void messageReceived(const QByteArray& json);
    void failed(const QString& reason);
    void closed();
};
