#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

// What the first request on a connection turned out to be, and what to do about it.
struct HandshakeResult {
    enum class Kind {
        Incomplete, // no blank line yet: wait for more bytes
        Upgrade, // send response, then the session speaks WebSocket
        Discovery, // send response, then close with closeReason
        InvalidDiscovery, // close silently with closeReason
        Refused, // log logLine, send response, close with closeReason
        HeadTooLarge, // close with closeReason
    };
    Kind kind = Kind::Incomplete;
    QByteArray response;
    QString logLine;
    QString closeReason;
};

// The HTTP/1.1 step of a session: WebSocket upgrade, the identity probe, or a refusal.
namespace HttpHandshake {

// A head that grows this large without its blank line is not a request we will ever answer.
constexpr qsizetype maxHeadBytes = 16 * 1024;

// Consumes one complete request head (and its blank line) from the front of buffer; anything after it stays.
// relayDeviceId is asked only for a valid discovery request; machineNames are the lower-case host names besides
// IP literals and localhost under which discovery answers.
HandshakeResult process(
    QByteArray& buffer, const std::function<QString()>& relayDeviceId, const QStringList& machineNames = {});

// The Sec-WebSocket-Accept value for a key.
QByteArray acceptValue(const QString& key);

// "HTTP/1.1 <status>" without a reason phrase, Content-Length and body.
QByteArray errorResponse(int status, const QByteArray& body);

} // namespace HttpHandshake
