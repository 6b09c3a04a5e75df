/*
 * Reads the head of a WebSocket upgrade request and builds the complete HTTP answer to it.
 * process() keeps no state of its own: it is called with the growing buffer, returns a default
 * result until the blank line has arrived, and then removes the head and reports either an upgrade
 * with the requested URL or a refusal.
 */
#include "relayhandshake.h"

#include <QCryptographicHash>
#include <QList>

namespace RelayHandshake {

namespace {

// The length is taken from the body with its newline, so Bad Request is announced as 12 bytes.
// Extra headers must bring their own line ends.
Result refused(int status, const QByteArray& reason, const QByteArray& extraHeaders = {})
{
    const QByteArray body = reason + '\n';
    return { Result::Kind::Refused,
        "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\nConnection: close\r\n" + extraHeaders
            + "Content-Type: text/plain\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body,
        {} };
}

// Whether a comma-separated header value holds token, as HTTP compares tokens: without case.
bool hasToken(const QByteArray& value, const QByteArray& token)
{
    for (const QByteArray& part : value.split(','))
        if (part.trimmed().compare(token, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

} // namespace

Result process(QByteArray& buffer)
{
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0) {
        if (buffer.size() > maxHeadBytes)
            return refused(431, "Request Header Fields Too Large");
        return {};
    }
    const QByteArray head = buffer.left(end);
    // Only the head and its four closing bytes go; anything the client sent after them stays in
    // the buffer for the next reader.
    buffer.remove(0, end + 4);
    // The earlier test covers only a head without an end; one that arrives whole in a single read
    // is measured here.
    if (head.size() > maxHeadBytes)
        return refused(431, "Request Header Fields Too Large");

    const QList<QByteArray> lines = head.split('\n');
    // Trimming removes the carriage return left by splitting at line feeds. A doubled space yields
    // an empty fourth part, so such a request line is refused.
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    if (requestLine.size() != 3 || requestLine[0] != "GET" || !requestLine[2].startsWith("HTTP/1.")
        || !requestLine[1].startsWith('/'))
        return refused(400, "Bad Request");

    QByteArray upgrade, connection, key, version;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        const qsizetype colon = line.indexOf(':');
        // Refuses a line without a colon, including a folded continuation line without one, and a
        // line with an empty name.
        if (colon <= 0)
            return refused(400, "Bad Request");
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        // If one of these headers is repeated, the last value counts.
        if (name == "upgrade")
            upgrade = value;
        else if (name == "connection")
            connection = value;
        else if (name == "sec-websocket-key")
            key = value;
        else if (name == "sec-websocket-version")
            version = value;
    }
    // Connection is often a list such as keep-alive, Upgrade, hence the search for a token instead
    // of a plain comparison. The key must decode to 16 bytes.
    if (!hasToken(upgrade, "websocket") || !hasToken(connection, "upgrade") || QByteArray::fromBase64(key).size() != 16)
        return refused(400, "Bad Request");
    if (version != "13")
        return refused(426, "Upgrade Required", "Sec-WebSocket-Version: 13\r\n");

    const QUrl url = QUrl::fromEncoded(requestLine[1]);
    if (!url.isValid())
        return refused(400, "Bad Request");
    // The key goes into the hash as the text received, not as its decoded bytes; the client
    // computes the same value and compares.
    const QByteArray accept
        = QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11", QCryptographicHash::Sha1).toBase64();
    return { Result::Kind::Upgrade,
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: "
            + accept + "\r\n\r\n",
        url };
}

} // namespace RelayHandshake
