// The browser page's routes and its WebSocket: served to the local network under this machine's names only, the
// token checked only for our own origin, every other page refused as before.
#include "net/lan/browserpage.h"
#include "net/lan/httphandshake.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <vector>

namespace {

using Kind = HandshakeResult::Kind;

const QString token = QStringLiteral("k3m9x2p7q4r8s5t6v2w3y4z5ab");

// Runs one request through the handshake and notes what the token callback was given. An empty
// presented list afterwards proves that the answer was settled before any token was judged, which
// is how the tests below tell a counted guess from an uncounted one.
struct Handshake {
    bool lan = true;
    TokenVerdict::Kind verdict = TokenVerdict::Kind::Valid;
    QStringList presented;

    HandshakeResult run(QByteArray request)
    {
        // Braced in member order: the device name, the host names that count as this machine,
        // whether the peer is local, and the token callback. The callback captures this, which
        // holds because the context lives only for this call.
        const HandshakeContext context { [] { return QStringLiteral("pc_mac_X"); }, { QStringLiteral("desk") }, lan,
            [this](QStringView given) {
                presented << given.toString();
                // Any verdict but Valid is forced whatever the token is. Slowed carries 8, which
                // the token check test expects back as Retry-After: 8.
                if (verdict != TokenVerdict::Kind::Valid)
                    return TokenVerdict { verdict, verdict == TokenVerdict::Kind::Slowed ? 8 : 0 };
                // Valid is no free pass: the given token is still compared, so a case left at
                // Valid is refused when it presents a wrong token.
                return TokenVerdict { given == token ? TokenVerdict::Kind::Valid : TokenVerdict::Kind::Invalid };
            } };
        return HttpHandshake::process(request, context);
    }
};

// Each header in the argument must bring its own CRLF, since only the blank line that ends the
// request is added here. Passing an empty string therefore makes a well-formed request without a
// Host.
QByteArray get(const QByteArray& target, const QByteArray& headers = "Host: 192.168.1.5:8888\r\n")
{
    return "GET " + target + " HTTP/1.1\r\n" + headers + "\r\n";
}

// The key is fixed so that the Sec-WebSocket-Accept value is fixed too, and the upgrade test can
// compare the whole response byte for byte.
QByteArray browserUpgrade(
    const QByteArray& origin, const QByteArray& protocols, const QByteArray& host = "192.168.1.5:8888")
{
    return "GET / HTTP/1.1\r\nHost: " + host + "\r\nOrigin: " + origin
        + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
          "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: "
        + protocols + "\r\n\r\n";
}

// A script in a browser cannot add headers to a WebSocket request but can name subprotocols, so
// the token travels as a second offered protocol after the real one.
QByteArray ourProtocols(const QString& presented = token)
{
    return "tessory-browser-v1, tessory-token." + presented.toLatin1();
}

// Finds a header whatever its case and returns its trimmed value. An absent header gives an empty
// array, the same as an empty value, so comparing with {} checks for absence.
QByteArray header(const QByteArray& response, const QByteArray& name)
{
    // The response must contain the blank line that ends the head; searching only up to it keeps
    // text in the body from passing for a header.
    const QByteArray head = response.first(response.indexOf("\r\n\r\n"));
    for (const QByteArray& line : head.split('\n')) {
        // The colon is part of the match, so a longer name with the same beginning is not taken.
        // Splitting at the line feed leaves a carriage return on the line, which trimmed()
        // removes.
        if (line.toLower().startsWith(name.toLower() + ":"))
            return line.sliced(name.size() + 1).trimmed();
    }
    return {};
}

QByteArray body(const QByteArray& response)
{
    return response.sliced(response.indexOf("\r\n\r\n") + 4);
}

} // namespace

TEST(BrowserPage, EachFileIsServedWhole)
{
    struct Case {
        QByteArray target;
        QByteArray type;
        QByteArray marker;
    };
    // The second case shows that a query string does not change which file is chosen. Each marker
    // is text peculiar to its file, so a right type with the wrong content still fails.
    const std::vector<Case> cases {
        { "/", "text/html; charset=utf-8", "<textarea id=\"text\"" },
        { "/?from=camera", "text/html; charset=utf-8", "<textarea id=\"text\"" },
        { "/page.css", "text/css; charset=utf-8", "prefers-color-scheme: dark" },
        { "/page.js", "text/javascript; charset=utf-8", "tessory-browser-v1" },
        { "/icon.svg", "image/svg+xml", "<svg" },
    };
    // The root page is added twice, once with its query, so the sum is a little above the real
    // weight of the page and the limit errs on the strict side.
    qsizetype total = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target.constData());
        Handshake handshake;
        const HandshakeResult result = handshake.run(get(c.target));
        ASSERT_EQ(result.kind, Kind::Page);
        EXPECT_TRUE(result.response.startsWith("HTTP/1.1 200 OK\r\n"));
        EXPECT_EQ(header(result.response, "Content-Type"), c.type);
        // A missing Content-Length would read as 0 and fail here, because the marker check needs a
        // body that is not empty.
        EXPECT_EQ(header(result.response, "Content-Length").toLongLong(), body(result.response).size());
        EXPECT_TRUE(body(result.response).contains(c.marker));
        EXPECT_EQ(header(result.response, "Cache-Control"), "no-store");
        EXPECT_EQ(header(result.response, "X-Content-Type-Options"), "nosniff");
        EXPECT_EQ(header(result.response, "Connection"), "close");
        EXPECT_EQ(result.closeReason, QStringLiteral("网页文件已发送"));
        // The files themselves are handed out without asking for a token; only the token check and
        // the upgrade consult it.
        EXPECT_TRUE(handshake.presented.isEmpty());
        total += body(result.response).size();
    }
    // A page for a phone on the local network: a few tens of kilobytes with everything.
    EXPECT_LT(total, 64 * 1024);
}

TEST(BrowserPage, ThePolicyAllowsOnlyItsOwnFilesAndItsOwnSocket)
{
    Handshake handshake;
    const QByteArray response = handshake.run(get("/", "Host: desk:8888\r\n")).response;
    const QByteArray policy = header(response, "Content-Security-Policy");
    for (const char* directive : { "default-src 'none'", "script-src 'self'", "style-src 'self'",
             "connect-src 'self' ws://desk:8888", "frame-ancestors 'none'", "form-action 'none'", "base-uri 'none'" })
        EXPECT_TRUE(policy.contains(directive)) << directive << " in " << policy.constData();
    // Each directive above is only searched for as a substring, so an extra source after it would
    // go unnoticed. This catches the 'unsafe-inline' and 'unsafe-eval' kind.
    EXPECT_FALSE(policy.contains("unsafe"));
    EXPECT_EQ(header(response, "Referrer-Policy"), "no-referrer");

    // Under that policy an inline script, style or handler would silently not run; none may creep in.
    const QString html = QString::fromUtf8(body(response));
    // The lookahead stays inside the tag: a script tag with src= somewhere before its closing
    // bracket passes, a bare one is caught.
    EXPECT_FALSE(html.contains(QRegularExpression(QStringLiteral("<script(?![^>]*\\bsrc=)"))));
    // Three alternatives: a style element, a style attribute, and any attribute such as onclick=.
    EXPECT_FALSE(html.contains(QRegularExpression(QStringLiteral("<style|\\sstyle=|\\son[a-z]+="))));
}

TEST(BrowserPage, IsForTheLocalNetworkUnderThisMachinesNamesOnly)
{
    struct Case {
        const char* name;
        bool lan;
        QByteArray request;
        Kind kind;
        QByteArray status;
        QString logLine;
    };
    // Two refusals are told apart. A page path under a foreign or missing Host gets 403 and a page
    // log line, while a peer outside the network or an unknown path is treated as a WebSocket
    // request without its upgrade header and gets 400. DESK shows that names are compared without
    // regard to case.
    const std::vector<Case> cases {
        { "an IP literal", true, get("/"), Kind::Page, "200", QStringLiteral(" 网页文件已发送 · /") },
        { "localhost", true, get("/page.js", "Host: localhost:8888\r\n"), Kind::Page, "200",
            QStringLiteral(" 网页文件已发送 · /page.js") },
        { "this machine's name", true, get("/", "Host: DESK\r\n"), Kind::Page, "200", {} },
        { "a name rebound to this machine", true, get("/", "Host: evil.example:8888\r\n"), Kind::Refused, "403",
            QStringLiteral(" 网页请求被拒绝 · HTTP 403 · Host 不是本机") },
        { "no Host", true, get("/", ""), Kind::Refused, "403",
            QStringLiteral(" 网页请求被拒绝 · HTTP 403 · Host 不是本机") },
        { "from outside the local network there is no page", false, get("/"), Kind::Refused, "400",
            QStringLiteral(" WebSocket 握手被拒绝 · HTTP 400 · 缺少升级头") },
        { "a path that is not the page's", true, get("/page.js.map"), Kind::Refused, "400",
            QStringLiteral(" WebSocket 握手被拒绝 · HTTP 400 · 缺少升级头") },
        { "another method", true, "POST / HTTP/1.1\r\nHost: 192.168.1.5\r\n\r\n", Kind::Refused, "400", {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Handshake handshake { c.lan, TokenVerdict::Kind::Valid, {} };
        const HandshakeResult result = handshake.run(c.request);
        EXPECT_EQ(result.kind, c.kind);
        EXPECT_TRUE(result.response.startsWith("HTTP/1.1 " + c.status)) << result.response.left(40).constData();
        // An empty logLine means the case does not state one, not that the log must be empty.
        if (!c.logLine.isEmpty()) {
            EXPECT_EQ(result.logLine, c.logLine);
        }
    }
}

TEST(BrowserPage, TheTokenCheckSaysWhetherTheTokenIsGood)
{
    struct Case {
        const char* name;
        TokenVerdict::Kind verdict;
        QByteArray headers;
        Kind kind;
        QByteArray statusLine;
        QByteArray retryAfter;
    };
    const QByteArray host = "Host: 192.168.1.5:8888\r\n";
    const QByteArray good = "X-Tessory-Token: " + token.toLatin1() + "\r\n";
    // A request without Origin is accepted when the token is right, as browsers commonly leave it
    // out of same-origin GETs. The Slowed case presents the right token and is still refused, so
    // the lock outranks the match.
    const std::vector<Case> cases {
        { "the token", TokenVerdict::Kind::Valid, host + good, Kind::Page, "HTTP/1.1 204 No Content", {} },
        { "our own origin", TokenVerdict::Kind::Valid, host + good + "Origin: http://192.168.1.5:8888\r\n", Kind::Page,
            "HTTP/1.1 204 No Content", {} },
        { "another token", TokenVerdict::Kind::Valid, host + "X-Tessory-Token: abc\r\n", Kind::Refused,
            "HTTP/1.1 403 Forbidden", {} },
        { "no token", TokenVerdict::Kind::Valid, host, Kind::Refused, "HTTP/1.1 403 Forbidden", {} },
        { "too many wrong ones", TokenVerdict::Kind::Slowed, host + good, Kind::Refused,
            "HTTP/1.1 429 Too Many Requests", "8" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Handshake handshake { true, c.verdict, {} };
        const HandshakeResult result = handshake.run(get("/token-check", c.headers));
        // A good token is reported as Kind::Page although the 204 answer has no body, so Page here
        // means answered and done, not that a file was sent.
        EXPECT_EQ(result.kind, c.kind);
        EXPECT_TRUE(result.response.startsWith(c.statusLine + "\r\n")) << result.response.constData();
        EXPECT_EQ(header(result.response, "Retry-After"), c.retryAfter);
        EXPECT_EQ(header(result.response, "Cache-Control"), "no-store");
        EXPECT_FALSE(result.logLine.contains(token));
    }

    // Another page's origin is refused before its guess counts.
    Handshake foreign;
    // The token is right and the Host is ours, so the Origin alone causes the refusal.
    const HandshakeResult result = foreign.run(get("/token-check", host + good + "Origin: http://evil.example\r\n"));
    EXPECT_EQ(result.logLine, QStringLiteral(" 网页请求被拒绝 · HTTP 403 · 网页来源不被允许"));
    EXPECT_TRUE(foreign.presented.isEmpty());
}

TEST(BrowserPage, OurPageWithItsTokenIsUpgradedAndAnsweredWithItsProtocolAlone)
{
    Handshake handshake;
    const HandshakeResult result = handshake.run(browserUpgrade("http://192.168.1.5:8888", ourProtocols()));
    ASSERT_EQ(result.kind, Kind::Upgrade);
    EXPECT_TRUE(result.browser);
    // The whole response is compared, so the offered token cannot slip back into it: of the two
    // protocols offered only the first is named.
    EXPECT_EQ(result.response,
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\nSec-WebSocket-Protocol: tessory-browser-v1\r\n\r\n");
    // One entry, without its tessory-token. prefix: the token was cut out of the protocol list and
    // judged exactly once.
    EXPECT_EQ(handshake.presented, QStringList { token });

    // A phone app sends no Origin: upgraded as always, whatever it offers, and never counted as a browser.
    Handshake native;
    // Connection and Sec-WebSocket-Version are left out as well, and the upgrade must succeed
    // without them.
    const HandshakeResult app = native.run("GET / HTTP/1.1\r\nHost: 192.168.1.5:8888\r\nUpgrade: websocket\r\n"
                                           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Protocol: "
        + ourProtocols() + "\r\n\r\n");
    EXPECT_EQ(app.kind, Kind::Upgrade);
    EXPECT_FALSE(app.browser);
    EXPECT_FALSE(app.response.contains("Sec-WebSocket-Protocol"));
    EXPECT_TRUE(native.presented.isEmpty());
}

TEST(BrowserPage, EveryOtherBrowserUpgradeIsRefused)
{
    const QString foreign = QStringLiteral(" WebSocket 握手被拒绝 · HTTP 403 · 网页来源不被允许");
    const QString wrong = QStringLiteral(" WebSocket 握手被拒绝 · HTTP 403 · 网页令牌无效");
    struct Case {
        const char* name;
        bool lan;
        TokenVerdict::Kind verdict;
        QByteArray request;
        QString logLine;
        // Whether the token was judged (and so counted against the address).
        bool judged;
    };
    // Origin, Host, protocol and network are decided before the token, so those cases expect
    // judged to be false even with the right token. A missing token does count as a guess. In the
    // rebound case Origin and Host agree with each other, so comparing only the two would let it
    // in. Browsers send the Origin null for a sandboxed page.
    const std::vector<Case> cases {
        { "a wrong token", true, TokenVerdict::Kind::Valid,
            browserUpgrade("http://192.168.1.5:8888", ourProtocols(QStringLiteral("guess"))), wrong, true },
        { "no token", true, TokenVerdict::Kind::Valid, browserUpgrade("http://192.168.1.5:8888", "tessory-browser-v1"),
            wrong, true },
        { "too many wrong tokens", true, TokenVerdict::Kind::Slowed,
            browserUpgrade("http://192.168.1.5:8888", ourProtocols()),
            QStringLiteral(" WebSocket 握手被拒绝 · HTTP 429 · 网页令牌错误次数过多"), true },
        { "another page with the token", true, TokenVerdict::Kind::Valid,
            browserUpgrade("http://evil.example", ourProtocols()), foreign, false },
        { "our address over https", true, TokenVerdict::Kind::Valid,
            browserUpgrade("https://192.168.1.5:8888", ourProtocols()), foreign, false },
        { "our page on another port", true, TokenVerdict::Kind::Valid,
            browserUpgrade("http://192.168.1.5:9999", ourProtocols()), foreign, false },
        { "a page whose name was rebound here", true, TokenVerdict::Kind::Valid,
            browserUpgrade("http://evil.example:8888", ourProtocols(), "evil.example:8888"), foreign, false },
        { "a sandboxed page", true, TokenVerdict::Kind::Valid, browserUpgrade("null", ourProtocols()), foreign, false },
        { "without the page's protocol", true, TokenVerdict::Kind::Valid,
            browserUpgrade("http://192.168.1.5:8888", "tessory-token." + token.toLatin1()), foreign, false },
        { "from outside the local network", false, TokenVerdict::Kind::Valid,
            browserUpgrade("http://192.168.1.5:8888", ourProtocols()), foreign, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Handshake handshake { c.lan, c.verdict, {} };
        const HandshakeResult result = handshake.run(c.request);
        EXPECT_EQ(result.kind, Kind::Refused);
        EXPECT_FALSE(result.browser);
        EXPECT_EQ(result.logLine, c.logLine);
        EXPECT_EQ(!handshake.presented.isEmpty(), c.judged);
        // Searches the whole response, so no part of a refusal may contain 101.
        EXPECT_FALSE(result.response.contains("101"));
    }

    // The origin is compared as browsers write it: case does not matter.
    Handshake upper;
    EXPECT_EQ(upper.run(browserUpgrade("HTTP://192.168.1.5:8888", ourProtocols())).kind, Kind::Upgrade);
}
