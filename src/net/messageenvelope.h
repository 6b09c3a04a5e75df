#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

// The JSON envelope both transports use for what the desktop sends.
namespace MessageEnvelope {

// A fresh message id: a random UUID in upper case, without braces.
QString newMessageId();

// {"version":"1.0","type":type,"messageId":fresh,"timestamp":wallMs,"data":data}, compact.
QByteArray encode(const QString& type, const QJsonObject& data, qint64 wallMs);

// The delivery_ack payload for one text's outcome.
QJsonObject deliveryAckData(const QString& messageId, bool delivered);

// All eight capability names in their order; the LAN greeting announces the first seven.
const QStringList& capabilities();
QStringList lanCapabilities();

} // namespace MessageEnvelope
