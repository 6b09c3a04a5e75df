#pragma once

#include "pairing/ipwithmeta.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

// What the desktop writes to the relay. Everything is compact JSON; timestamps are milliseconds since the epoch.
namespace RelayMessages {

// {"type":"heartbeat","timestamp":ms,"data":{"deviceId":own id}}: no version, no message id.
QString heartbeat(qint64 wallMs, const QString& deviceId);

// {"type":"join_session","data":{"sessionId":own id}}: no version, message id or timestamp.
QString joinSession(const QString& sessionId);

// The outer "message" carrying one whole inner envelope to targetDeviceId; the inner JSON travels as a string.
QString wrap(const QByteArray& innerJson, const QString& targetDeviceId, qint64 wallMs);

// The dotted-quad addresses among the candidates, without duplicates, in ascending text order.
QStringList lanAddresses(const QList<IPWithMeta>& candidates);
bool isDottedQuad(const QString& address);

// The data of the desktop's device_info: host name, "pc", own id, LAN addresses and port, all eight capabilities.
QJsonObject deviceInfoData(
    const QString& hostName, const QString& deviceId, const QStringList& lanAddresses, int lanPort);

} // namespace RelayMessages
