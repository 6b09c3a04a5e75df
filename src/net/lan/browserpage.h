#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

// The page that lets any phone's browser stand in for the phone app, with its style sheet, script and icon,
// built into the binary. Every answer forbids caching, framing and any script, style or connection from
// elsewhere.
class BrowserPage {
public:
    // The WebSocket subprotocol the page asks for, and the prefix of the second one that carries its token: in a
    // header, the token never stands in a request line that a proxy or a server log might keep.
    static constexpr QStringView protocol = u"tessory-browser-v1";
    static constexpr QStringView tokenProtocolPrefix = u"tessory-token.";
    // Where the page asks whether its token is still good (header tokenHeader) before it reconnects.
    static constexpr QStringView tokenCheckPath = u"/token-check";
    static constexpr QStringView tokenHeader = u"x-tessory-token";

    // Whether path (without its query) names the page or one of its files.
    static bool isFile(QStringView path);
    // The whole 200 answer for a file; host is the request's Host, which the page's WebSocket connects to.
    static QByteArray fileResponse(QStringView path, QStringView host);
    // An answer without a body (204, or a refusal: 403, 429 with Retry-After when retryAfterSeconds > 0).
    static QByteArray emptyResponse(int status, int retryAfterSeconds = 0);
    static QByteArray securityHeaders(QStringView host);
};
