#pragma once

// The reference relay's wire protocol. Every message is one compact JSON object in one WebSocket text message
// (binary messages are read as UTF-8 text); timestamps are milliseconds since the Unix epoch.
//
// Connecting: ws[s]://host:port/ws/relay?deviceId=ID&deviceType=pc|mobile&sessionId=SESSION[&desktopKey=KEY]
//   deviceId and deviceType are required, or the connection is closed with 1008. A desktop ("pc") opens the
//   session named by its own id; a phone ("mobile") joins the session named by the desktop's id, or none when
//   sessionId is absent. A new connection with the id of a connected device replaces that device (4000).
//   A second desktop claiming an occupied session is closed with 4003.
//
// Desktop keys: a desktop proves itself with desktopKey, 43 characters of unpadded base64url. The relay keeps
//   only the SHA-256 (hex) of the key's text. A keyed desktop names its own session (sessionId empty or equal
//   to its deviceId) and binds that name to its key the first time; from then on every connection whose
//   deviceId is that name, and every desktop claiming that session, must carry the same key, or it is closed
//   with 4004 ("desktop key required" / "desktop key mismatch"). Binding a session closes a keyless desktop
//   holding it with 4000 ("replaced by the session's key holder"); the key holder coming back replaces its own
//   earlier connection. Sessions never claimed with a key behave as without keys.
//
// Relay to device:
//   {"type":"connect_success","timestamp":T,"data":{"deviceId":ID,"sessionId":SESSION}}   first message
//   {"type":"device_matched","timestamp":T,"data":{"matchedDeviceId":ID,"matchedDeviceType":TYPE,"sessionId":S}}
//       to the device that completed a pair (desktop + one phone), naming the other party
//   {"type":"device_joined","timestamp":T,"data":{"deviceId":ID,"deviceType":TYPE,"sessionId":S}}
//       to the party that was already waiting, naming the one that completed the pair
//   {"type":"device_left","timestamp":T,"data":{"deviceId":ID,"deviceType":TYPE,"sessionId":S}}
//       to the remaining party when the other one of a pair goes (closed, dead, replaced or moved away)
//   {"type":"heartbeat_response","timestamp":T}                                          answer to "heartbeat"
//   {"type":"message", ...the sender's members..., "fromDeviceId":ID, "fromDeviceType":TYPE}
//       a forwarded message: the sender's object unchanged, with the sender's identity set by the relay
//
// Device to relay:
//   {"type":"message","targetDeviceId":ID,"data":...}   forwarded to the connected device ID, in any session;
//       without targetDeviceId, to the other party of the sender's pair. Dropped when nobody is there.
//   {"type":"heartbeat",...}                              answered with heartbeat_response
//   {"type":"join_session","data":{"sessionId":S}}        moves the sender into session S; a desktop re-joining
//       its own session after its phone left is paired with the next waiting phone
//   anything else, and text that is not a JSON object with a string "type", is ignored
//
// A session pairs one desktop with one phone; further phones wait in order of arrival and are paired when the
// desktop sends join_session after its phone has left. Devices that answer no ping for two intervals are dropped.
// Limits close with 1013 and a reason: the relay full, too many connections without a session from one address,
// a receiver too far behind or the relay's send budget spent; a device that neither joins a session nor reaches
// anyone by the join deadline is closed with 1008. Messages above the size limit close the sender (1009).

#include <QString>

namespace RelayProtocol {

inline const QString path = QStringLiteral("/ws/relay");
inline const QString pc = QStringLiteral("pc");
inline const QString mobile = QStringLiteral("mobile");

constexpr int closeReplaced = 4000;
constexpr int closeSessionTaken = 4003;
constexpr int closeKeyRefused = 4004;
constexpr int closeTryAgainLater = 1013;

inline const QString replaced = QStringLiteral("replaced");
inline const QString replacedByKeyHolder = QStringLiteral("replaced by the session's key holder");
inline const QString keyRequired = QStringLiteral("desktop key required");
inline const QString keyMismatch = QStringLiteral("desktop key mismatch");
inline const QString sessionInUse = QStringLiteral("session in use");

} // namespace RelayProtocol
