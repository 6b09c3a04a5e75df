#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <functional>

// What the first request on a connection turned out to be, and what to do about it.
struct HandshakeResult {
    enum class Kind {
        Incomplete, // no blank line yet: wait for more bytes
        Upgrade, // send response, then the session speaks WebSocket
        Discovery, // send response, then close with closeReason
        Page, // log logLine, send response, then close with closeReason
        InvalidDiscovery, // close silently with closeReason
        Refused, // log logLine, send response, close with closeReason
        HeadTooLarge, // close with closeReason
    };
    Kind kind = Kind::Incomplete;
    QByteArray response;
    QString logLine;
    QString closeReason;
    // An upgrade by the browser page with its token: a session that ends when the token changes.
    bool browser = false;
};

// What the token a browser presents is worth. Slowed: its address made too many wrong guesses and must wait.
struct TokenVerdict {
    enum class Kind { Valid, Invalid, Slowed };
    Kind kind = Kind::Invalid;
    int retryAfterSeconds = 0;
};

// What the HTTP step knows of the connection and the machine besides the request itself.
struct HandshakeContext {
    // Asked only for a valid discovery request.
    std::function<QString()> relayDeviceId;
    // The lower-case host names besides IP literals and localhost under which this machine answers.
    QStringList machineNames;
    // The browser page is served, and its sessions accepted, only when the peer is on the local network.
    bool peerIsLan = false;
    // Judges a token the browser page presents (and keeps count of wrong ones); without it no page session is
    // accepted.
    std::function<TokenVerdict(QStringView token)> checkToken;
};

// The HTTP/1.1 step of a session: WebSocket upgrade, the identity probe, or a refusal.
namespace HttpHandshake {

// A head that grows this large without its blank line is not a request we will ever answer.
constexpr qsizetype maxHeadBytes = 16 * 1024;

// Consumes one complete request head (and its blank line) from the front of buffer; anything after it stays.
HandshakeResult process(QByteArray& buffer, const HandshakeContext& context);

// The Sec-WebSocket-Accept value for a key.
QByteArray acceptValue(const QString& key);

// "HTTP/1.1 <status>" without a reason phrase, Content-Length and body.
QByteArray errorResponse(int status, const QByteArray& body);

} // namespace HttpHandshake
