/*
 * Feeds raw request heads to HttpHandshake::process() and checks which outcome it picks: a
 * WebSocket upgrade, a discovery answer, an unanswered bad probe, a refusal with HTTP 400, or a
 * wait for more bytes. The tables of requests go through run(), which supplies one fixed context.
 * The last two tests call process() directly, because they look at the buffer it leaves behind or
 * at its size limit. Requests are put together from header pieces that already end in CRLF, so
 * just the closing blank line has to be added.
 */
#include "net/lan/httphandshake.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <vector>

namespace {

using Kind = HandshakeResult::Kind;

const QString deviceId = QStringLiteral("pc_mac_0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
// 32 bytes, inside the accepted length of 16 to 64, so a test can append a character or two and
// break just the alphabet rule.
const QByteArray nonce32 = "abcdefghijklmnopqrstuvwxyzABCDEF";
const QStringList machineNames { QStringLiteral("desk.example.org"), QStringLiteral("desk"),
    QStringLiteral("desk.local") };

// Takes the request by value because process() removes the head from the buffer it is given; the
// caller's bytes stay as they were.
HandshakeResult run(QByteArray request)
{
    return HttpHandshake::process(request, HandshakeContext { [] { return deviceId; }, machineNames, false, {} });
}

// Each header passed in must end in CRLF, since only the final blank line is added here. An empty
// header block gives a request with no Host at all.
QByteArray discovery(const QByteArray& nonce, const QByteArray& headers = "Host: 10.0.0.2:8888\r\n")
{
    return "GET /tessory/identity?nonce=" + nonce + " HTTP/1.1\r\n" + headers + "\r\n";
}

// No blank line at the end, so these can follow other headers. The key is the sample from RFC
// 6455, which has a known accept value.
const QByteArray upgradeHeaders = "Upgrade: websocket\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";

} // namespace

TEST(HttpHandshake, UpgradeAnswersWithTheRfcAcceptValue)
{
    EXPECT_EQ(HttpHandshake::acceptValue(QStringLiteral("dGhlIHNhbXBsZSBub25jZQ==")), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");

    const HandshakeResult result = run("GET /chat HTTP/1.1\r\nHost: x\r\n" + upgradeHeaders + "\r\n");
    EXPECT_EQ(result.kind, Kind::Upgrade);
    EXPECT_EQ(result.response,
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n");
}

TEST(HttpHandshake, UpgradeRulesAreLenientExceptForUpgradeKeyAndOrigin)
{
    struct Case {
        const char* name;
        QByteArray request;
        Kind kind;
    };
    // An absent key is refused while an empty one passes, so presence is what counts. With two
    // Upgrade headers the last decides: h2c followed by websocket upgrades. A probe path that also
    // asks for an upgrade is treated as an upgrade, not as discovery.
    const std::vector<Case> cases {
        { "any method and path", "POST /anything?x=1 HTTP/1.0\r\n" + upgradeHeaders + "\r\n", Kind::Upgrade },
        { "upgrade value in mixed case", "GET / HTTP/1.1\r\nuPgRaDe:   WebSocket \t\r\nSEC-WEBSOCKET-KEY:k\r\n\r\n",
            Kind::Upgrade },
        { "empty key is still a key", "GET / HTTP/1.1\r\nUpgrade: websocket\r\nSec-WebSocket-Key:\r\n\r\n",
            Kind::Upgrade },
        { "later header wins", "GET / HTTP/1.1\r\nUpgrade: h2c\r\n" + upgradeHeaders + "\r\n", Kind::Upgrade },
        { "lines without a colon are skipped", "GET / HTTP/1.1\r\ngarbage\r\n" + upgradeHeaders + "\r\n",
            Kind::Upgrade },
        { "identity path with an upgrade header upgrades", discovery(nonce32, "Host: h\r\n" + upgradeHeaders),
            Kind::Upgrade },
        { "no key", "GET / HTTP/1.1\r\nUpgrade: websocket\r\n\r\n", Kind::Refused },
        { "no upgrade", "GET / HTTP/1.1\r\nSec-WebSocket-Key: k\r\n\r\n", Kind::Refused },
        { "upgrade to something else", "GET / HTTP/1.1\r\nUpgrade: h2c\r\nSec-WebSocket-Key: k\r\n\r\n",
            Kind::Refused },
        { "a browser page (Origin)", "GET / HTTP/1.1\r\nOrigin: https://example.org\r\n" + upgradeHeaders + "\r\n",
            Kind::Refused },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run(c.request).kind, c.kind);
    }
}

TEST(HttpHandshake, RefusalsCarryTheirExactAnswerLogAndReason)
{
    struct Case {
        const char* name;
        QByteArray request;
        QByteArray response;
        QString logLine;
        QString reason;
    };
    // The second row carries valid upgrade headers, so its 400 can come only from the request
    // line. Content-Length counts the body: 11 for "Bad Request", 23 for "Not a WebSocket
    // request".
    const std::vector<Case> cases {
        { "not UTF-8", "GET / HTTP/1.1\r\nX: \xFF\xFE\r\n\r\n", "HTTP/1.1 400\r\nContent-Length: 11\r\n\r\nBad Request",
            QStringLiteral(" WebSocket 握手被拒绝 · HTTP 400 · 请求头非 UTF-8"), QStringLiteral("握手请求头非 UTF-8") },
        { "no HTTP/1. in the request line", "GET / SPDY\r\n" + upgradeHeaders + "\r\n",
            "HTTP/1.1 400\r\nContent-Length: 11\r\n\r\nBad Request",
            QStringLiteral(" WebSocket 握手被拒绝 · HTTP 400 · 请求行无效"), QStringLiteral("握手请求行无效") },
        { "no line at all", "\r\n\r\n", "HTTP/1.1 400\r\nContent-Length: 11\r\n\r\nBad Request",
            QStringLiteral(" WebSocket 握手被拒绝 · HTTP 400 · 请求行无效"), QStringLiteral("握手请求行无效") },
        { "not a WebSocket request", "GET / HTTP/1.1\r\nHost: x\r\n\r\n",
            "HTTP/1.1 400\r\nContent-Length: 23\r\n\r\nNot a WebSocket request",
            QStringLiteral(" WebSocket 握手被拒绝 · HTTP 400 · 缺少升级头"),
            QStringLiteral("握手缺少 WebSocket 升级头") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HandshakeResult result = run(c.request);
        EXPECT_EQ(result.kind, Kind::Refused);
        EXPECT_EQ(result.response, c.response);
        EXPECT_EQ(result.logLine, c.logLine);
        EXPECT_EQ(result.closeReason, c.reason);
    }
}

TEST(HttpHandshake, DiscoveryAnswersOnlyAWellFormedProbe)
{
    const HandshakeResult ok = run(discovery(nonce32));
    ASSERT_EQ(ok.kind, Kind::Discovery);
    EXPECT_EQ(ok.closeReason, QStringLiteral("发现验证完成"));
    // The four separator bytes belong to the head, so the body starts at split + 4. Content-Length
    // is checked against the real body size, which leaves the JSON key order open.
    const qsizetype split = ok.response.indexOf("\r\n\r\n");
    const QByteArray body = ok.response.sliced(split + 4);
    EXPECT_EQ(ok.response.first(split + 4),
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nCache-Control: no-store\r\nConnection: close\r\n"
        "Content-Length: "
            + QByteArray::number(body.size()) + "\r\n\r\n");
    const QJsonObject answer = QJsonDocument::fromJson(body).object();
    // Three fields and no more, so adding one to the answer has to be a deliberate change here
    // too.
    EXPECT_EQ(answer.size(), 3);
    EXPECT_EQ(answer.value("type").toString(), QStringLiteral("lan_identity"));
    EXPECT_EQ(answer.value("nonce").toString(), QString::fromLatin1(nonce32));
    EXPECT_EQ(answer.value("relayDeviceId").toString(), deviceId);

    struct Case {
        const char* name;
        QByteArray request;
        Kind kind;
    };
    // Lengths 16 and 64 pass, 15 and 65 fail. The underscore row has 33 bytes and the é row 34,
    // both within range, so the character set alone rejects them. A lower-case method or a fourth
    // piece in the request line means the request is no probe at all: it falls to the upgrade
    // rules and is refused there for lack of upgrade headers.
    const std::vector<Case> cases {
        { "16 bytes", discovery(QByteArray(16, 'a')), Kind::Discovery },
        { "64 bytes with digits and dashes", discovery(QByteArray(60, '7') + "-a-Z"), Kind::Discovery },
        { "content-length 0", discovery(nonce32, "Host: desk\r\nContent-Length: 0\r\n"), Kind::Discovery },
        { "15 bytes", discovery(QByteArray(15, 'a')), Kind::InvalidDiscovery },
        { "65 bytes", discovery(QByteArray(65, 'a')), Kind::InvalidDiscovery },
        { "underscore", discovery(nonce32 + "_"), Kind::InvalidDiscovery },
        { "ampersand and more query", discovery(nonce32 + "&x=1"), Kind::InvalidDiscovery },
        { "non-ASCII letters", discovery(nonce32 + "é"), Kind::InvalidDiscovery },
        { "origin", discovery(nonce32, "Host: desk\r\nOrigin: http://evil\r\n"), Kind::InvalidDiscovery },
        { "no host", discovery(nonce32, ""), Kind::InvalidDiscovery },
        { "empty host", discovery(nonce32, "Host:  \r\n"), Kind::InvalidDiscovery },
        { "transfer-encoding", discovery(nonce32, "Host: desk\r\nTransfer-Encoding: chunked\r\n"),
            Kind::InvalidDiscovery },
        { "content-length 5", discovery(nonce32, "Host: desk\r\nContent-Length: 5\r\n"), Kind::InvalidDiscovery },
        { "lower-case get is an upgrade attempt",
            "get /tessory/identity?nonce=" + nonce32 + " HTTP/1.1\r\nHost: h\r\n\r\n", Kind::Refused },
        { "extra request-line piece is an upgrade attempt",
            "GET /tessory/identity?nonce=" + nonce32 + " HTTP/1.1 x\r\nHost: h\r\n\r\n", Kind::Refused },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HandshakeResult result = run(c.request);
        EXPECT_EQ(result.kind, c.kind);
        // A bad probe gets no bytes back, unlike a refused upgrade, which is answered with a 400.
        if (c.kind == Kind::InvalidDiscovery) {
            EXPECT_TRUE(result.response.isEmpty());
            EXPECT_EQ(result.closeReason, QStringLiteral("无效的发现请求"));
        }
    }
}

// A web page that rebinds its own name to this machine must not read the answer: only IP literals, localhost and
// this machine's names are answered.
TEST(HttpHandshake, DiscoveryAnswersOnlyHostsThatNameThisMachine)
{
    struct Case {
        const char* host;
        Kind kind;
    };
    // Names must match whole: desk passes, but a longer name that merely begins with it does not,
    // unless it is listed itself. Letter case and a trailing dot are ignored. IPv6 needs brackets
    // and IPv4 must not have them. Once there is a colon, a port must follow that fits 16 bits, so
    // 8888 passes while 70000, 88x and nothing fail.
    const std::vector<Case> cases {
        { "10.0.0.2", Kind::Discovery },
        { "10.0.0.2:8888", Kind::Discovery },
        { "255.255.255.255:1", Kind::Discovery },
        { "[fe80::1]", Kind::Discovery },
        { "[::1]:8888", Kind::Discovery },
        { "[::ffff:192.168.1.2]:8888", Kind::Discovery },
        { "localhost", Kind::Discovery },
        { "LocalHost:8888", Kind::Discovery },
        { "desk", Kind::Discovery },
        { "DESK.example.org:8888", Kind::Discovery },
        { "desk.local.", Kind::Discovery },
        { "attacker.example", Kind::InvalidDiscovery },
        { "attacker.example:8888", Kind::InvalidDiscovery },
        { "desk.attacker.example", Kind::InvalidDiscovery },
        { "localhost.attacker.example", Kind::InvalidDiscovery },
        { "10.0.0.2.attacker.example", Kind::InvalidDiscovery },
        { "10.0.0", Kind::InvalidDiscovery },
        { "10.0.0.256", Kind::InvalidDiscovery },
        { "10.0.0.2:", Kind::InvalidDiscovery },
        { "10.0.0.2:70000", Kind::InvalidDiscovery },
        { "10.0.0.2:88x", Kind::InvalidDiscovery },
        { "fe80::1", Kind::InvalidDiscovery },
        { "[fe80::1", Kind::InvalidDiscovery },
        { "[fe80::1]x", Kind::InvalidDiscovery },
        { "[not-an-address]", Kind::InvalidDiscovery },
        { "[10.0.0.2]", Kind::InvalidDiscovery },
        { ":8888", Kind::InvalidDiscovery },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(run(discovery(nonce32, QByteArray("Host: ") + c.host + "\r\n")).kind, c.kind);
    }
}

TEST(HttpHandshake, ConsumesOnlyTheHeadAndWaitsForItsEnd)
{
    const QByteArray request = "GET / HTTP/1.1\r\n" + upgradeHeaders + "\r\n";
    const QByteArray frame = QByteArray::fromHex("810568656c6c6f");
    // Every proper prefix, from zero bytes to one short of the full head, must be Incomplete and
    // leave the buffer untouched, so that later bytes can be appended to it.
    for (qsizetype cut = 0; cut < request.size(); ++cut) {
        QByteArray partial = request.first(cut);
        ASSERT_EQ(HttpHandshake::process(partial, HandshakeContext {}).kind, Kind::Incomplete) << cut;
        ASSERT_EQ(partial, request.first(cut));
    }
    // Bytes that arrive together with the head belong to the WebSocket stream, so process() must
    // cut exactly the head and leave these seven.
    QByteArray buffer = request + frame;
    EXPECT_EQ(HttpHandshake::process(buffer, HandshakeContext {}).kind, Kind::Upgrade);
    EXPECT_EQ(buffer, frame);
}

TEST(HttpHandshake, HeadsThatNeverEndAreBounded)
{
    // The 19 bytes before the filler put this over the limit without a blank line in sight.
    QByteArray endless = "GET / HTTP/1.1\r\nX: " + QByteArray(HttpHandshake::maxHeadBytes, 'a');
    const HandshakeResult result = HttpHandshake::process(endless, HandshakeContext {});
    EXPECT_EQ(result.kind, Kind::HeadTooLarge);
    EXPECT_FALSE(result.closeReason.isEmpty());

    QByteArray justUnder = "GET / HTTP/1.1\r\n" + upgradeHeaders;
    // The 7 is the three bytes of "X: " plus the four that end the head, so the total is exactly
    // maxHeadBytes. The limit is inclusive: a complete head of that size still upgrades.
    justUnder += "X: " + QByteArray(HttpHandshake::maxHeadBytes - justUnder.size() - 7, 'a') + "\r\n\r\n";
    ASSERT_EQ(justUnder.size(), HttpHandshake::maxHeadBytes);
    EXPECT_EQ(HttpHandshake::process(justUnder, HandshakeContext {}).kind, Kind::Upgrade);
}
