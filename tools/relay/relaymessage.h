#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// What the relay needs of a device's message, read without building it: whether it is a JSON object, its
// "type" and "targetDeviceId" when they are strings, and whether the device named a sender itself. A message
// is forwarded as its bytes with the sender's identity added, so its "data" (up to megabytes) is never rebuilt.
struct RelayMessage {
    bool object = false;
    QByteArray type;
    QString target;
    bool namesSender = false;
    // Where the object's closing brace is, for appending members before it.
    qsizetype end = -1;

    static RelayMessage read(QByteArrayView json);
};
