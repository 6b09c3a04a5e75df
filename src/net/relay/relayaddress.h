#pragma once

#include <QString>
#include <QUrl>

// The address of the desktop's relay session, built afresh at each connect.
namespace RelayAddress {

// The device id percent-encoded for a query value: everything a query allows stays as it is, except "&", "+"
// and "=", which would end or change the value.
QString encodeDeviceId(const QString& deviceId);

// base + "/ws/relay?deviceId=" + id + "&deviceType=pc&sessionId=" + id, the base used unchanged (a base ending in
// "/" gives a path that begins with two slashes) but for its scheme: http:// becomes ws://, https:// wss://.
// Invalid unless it parses as a ws://, wss://, http:// or https:// URL with a host.
QUrl build(const QString& base, const QString& deviceId);

// Scheme, host and port joined by ":", for the log; the query, which names the device, is left out.
QString describe(const QUrl& url);

} // namespace RelayAddress
