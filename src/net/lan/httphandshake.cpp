/*
 * Turns the first bytes of a connection into one HandshakeResult, without touching the socket.
 * process waits for a whole head, cuts it from the buffer, parses it into a request line and a
 * header map, then tries the identity probe, the browser page's files and token check, and last
 * the WebSocket upgrade. An upgrade with an Origin header takes the stricter browserUpgrade path,
 * one without is answered directly. The handlers keep no state of their own; what they need to
 * know of the peer, the machine's names and the token comes in through HandshakeContext.
 */
#include "net/lan/httphandshake.h"

#include "net/lan/browserpage.h"
#include "net/lan/discoveryhost.h"
#include "platform/compactjson.h"

#include <QCryptographicHash>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>
#include <QStringList>

namespace HttpHandshake {

namespace {

const QByteArray blankLine = QByteArrayLiteral("\r\n\r\n");
const QString discoveryPrefix = QStringLiteral("/tessory/identity?nonce=");

// Trims only space and tab, the whitespace HTTP allows around a header value; an all-blank text
// ends with begin equal to end and gives an empty string.
QString trimSpacesAndTabs(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && (text[begin] == u' ' || text[begin] == u'\t'))
        ++begin;
    while (end > begin && (text[end - 1] == u' ' || text[end - 1] == u'\t'))
        --end;
    return text.sliced(begin, end - begin).toString();
}

HandshakeResult refusal(const QString& logLine, const QByteArray& body, const QString& reason)
{
    return { HandshakeResult::Kind::Refused, errorResponse(400, body), logLine, reason };
}

HandshakeResult badEncoding()
{
    return refusal(QStringLiteral(" WebSocket 握手被拒绝 · HTTP 400 · 请求头非 UTF-8"), "Bad Request",
        QStringLiteral("握手请求头非 UTF-8"));
}

HandshakeResult badRequestLine()
{
    return refusal(QStringLiteral(" WebSocket 握手被拒绝 · HTTP 400 · 请求行无效"), "Bad Request",
        QStringLiteral("握手请求行无效"));
}

HandshakeResult notWebSocket()
{
    return refusal(QStringLiteral(" WebSocket 握手被拒绝 · HTTP 400 · 缺少升级头"), "Not a WebSocket request",
        QStringLiteral("握手缺少 WebSocket 升级头"));
}

// Answers through BrowserPage rather than errorResponse; status and retryAfter differ from their
// defaults only for a slowed token, which gets 429 and its waiting time.
HandshakeResult pageRefusal(const QString& logLine, const QString& reason, int status = 403, int retryAfter = 0)
{
    return { HandshakeResult::Kind::Refused, BrowserPage::emptyResponse(status, retryAfter), logLine, reason };
}

// Another web page, or ours reached under a name that is not this machine's (DNS rebinding), or from outside the
// local network: no web page may type into the user's applications but ours.
HandshakeResult foreignPage()
{
    return pageRefusal(QStringLiteral(" WebSocket 握手被拒绝 · HTTP 403 · 网页来源不被允许"),
        QStringLiteral("握手来自不被允许的网页"));
}

bool isNonceCharacter(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'-';
}

// The nonce is everything after the prefix in the request target, so a further query parameter
// fails on its ampersand.
bool isValidDiscovery(const QString& nonce, const QHash<QString, QString>& headers, const QStringList& machineNames)
{
    // Every accepted character is ASCII, so the character count is the UTF-8 length.
    if (!std::all_of(nonce.begin(), nonce.end(), isNonceCharacter) || nonce.size() < 16 || nonce.size() > 64)
        return false;
    // A probe has neither a page behind it nor a body: an Origin header, a transfer encoding or
    // any length other than a literal 0 refuses it.
    if (headers.contains(QStringLiteral("origin")) || headers.contains(QStringLiteral("transfer-encoding")))
        return false;
    if (!DiscoveryHost::isAllowed(headers.value(QStringLiteral("host")), machineNames))
        return false;
    const auto length = headers.constFind(QStringLiteral("content-length"));
    return length == headers.constEnd() || *length == QStringLiteral("0");
}

// relayDeviceId is called only once the request has passed, and an empty function yields an empty
// id. The nonce goes back unchanged, so the asker can match the answer to its question.
HandshakeResult discovery(const QString& nonce, const QHash<QString, QString>& headers,
    const std::function<QString()>& relayDeviceId, const QStringList& machineNames)
{
    if (!isValidDiscovery(nonce, headers, machineNames))
        return { HandshakeResult::Kind::InvalidDiscovery, {}, {}, QStringLiteral("无效的发现请求") };

    const QJsonObject answer {
        { QStringLiteral("type"), QStringLiteral("lan_identity") },
        { QStringLiteral("nonce"), nonce },
        { QStringLiteral("relayDeviceId"), relayDeviceId ? relayDeviceId() : QString() },
    };
    const QByteArray body = compactJson(answer);
    QByteArray response = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nCache-Control: no-store\r\n"
                          "Connection: close\r\nContent-Length: "
        + QByteArray::number(body.size()) + blankLine + body;
    return { HandshakeResult::Kind::Discovery, response, {}, QStringLiteral("发现验证完成") };
}

HandshakeResult tokenCheck(const QHash<QString, QString>& headers, const QString& host, const HandshakeContext& context)
{
    // A page of another origin cannot send the token header without a preflight, which is never answered; one
    // that says where it comes from must be ours.
    const auto origin = headers.constFind(QStringLiteral("origin"));
    if (origin != headers.constEnd() && origin->compare(QStringLiteral("http://") + host, Qt::CaseInsensitive) != 0)
        return pageRefusal(QStringLiteral(" 网页请求被拒绝 · HTTP 403 · 网页来源不被允许"),
            QStringLiteral("网页请求来自不被允许的网页"));
    // Without a checker the default verdict, Invalid, stands, so a missing function refuses rather
    // than admits.
    const TokenVerdict verdict
        = context.checkToken ? context.checkToken(headers.value(BrowserPage::tokenHeader.toString())) : TokenVerdict {};
    switch (verdict.kind) {
    case TokenVerdict::Kind::Valid:
        return { HandshakeResult::Kind::Page, BrowserPage::emptyResponse(204), QStringLiteral(" 网页令牌有效"),
            QStringLiteral("网页令牌检查完成") };
    case TokenVerdict::Kind::Invalid:
        return pageRefusal(QStringLiteral(" 网页令牌无效 · HTTP 403"), QStringLiteral("网页令牌无效"));
    case TokenVerdict::Kind::Slowed:
        break;
    }
    return pageRefusal(QStringLiteral(" 网页令牌错误次数过多 · HTTP 429"), QStringLiteral("网页令牌错误次数过多"), 429,
        verdict.retryAfterSeconds);
}

// The Host check comes before both branches, so neither a file nor a token verdict goes to a
// request made under a foreign name.
HandshakeResult page(const QString& path, const QHash<QString, QString>& headers, const HandshakeContext& context)
{
    const QString host = headers.value(QStringLiteral("host"));
    if (!DiscoveryHost::isAllowed(host, context.machineNames))
        return pageRefusal(
            QStringLiteral(" 网页请求被拒绝 · HTTP 403 · Host 不是本机"), QStringLiteral("网页请求的 Host 不是本机"));
    if (path == BrowserPage::tokenCheckPath)
        return tokenCheck(headers, host, context);
    return { HandshakeResult::Kind::Page, BrowserPage::fileResponse(path, host),
        QStringLiteral(" 网页文件已发送 · ") + path, QStringLiteral("网页文件已发送") };
}

// The token rides as a second subprotocol beside the page's own; the answer names only the page's.
HandshakeResult browserUpgrade(
    const QHash<QString, QString>& headers, const QString& key, const HandshakeContext& context)
{
    const QString host = headers.value(QStringLiteral("host"));
    const QString origin = headers.value(QStringLiteral("origin"));
    // These checks and the subprotocol check come before checkToken, so a foreign page's attempt
    // is turned away without being counted as a wrong token.
    if (!context.peerIsLan || !DiscoveryHost::isAllowed(host, context.machineNames)
        || origin.compare(QStringLiteral("http://") + host, Qt::CaseInsensitive) != 0)
        return foreignPage();

    bool speaksPage = false;
    QString token;
    // The header is a comma-separated list in any order; a list without a token leaves token empty
    // and still goes to checkToken, and of several tokens the last counts.
    for (const QString& offered : headers.value(QStringLiteral("sec-websocket-protocol")).split(u',')) {
        const QString name = trimSpacesAndTabs(offered);
        if (name == BrowserPage::protocol)
            speaksPage = true;
        else if (name.startsWith(BrowserPage::tokenProtocolPrefix))
            token = name.sliced(BrowserPage::tokenProtocolPrefix.size());
    }
    if (!speaksPage)
        return foreignPage();
    const TokenVerdict verdict = context.checkToken ? context.checkToken(token) : TokenVerdict {};
    switch (verdict.kind) {
    case TokenVerdict::Kind::Valid:
        break;
    case TokenVerdict::Kind::Invalid:
        return pageRefusal(
            QStringLiteral(" WebSocket 握手被拒绝 · HTTP 403 · 网页令牌无效"), QStringLiteral("网页令牌无效"));
    case TokenVerdict::Kind::Slowed:
        return pageRefusal(QStringLiteral(" WebSocket 握手被拒绝 · HTTP 429 · 网页令牌错误次数过多"),
            QStringLiteral("网页令牌错误次数过多"), 429, verdict.retryAfterSeconds);
    }
    HandshakeResult result { HandshakeResult::Kind::Upgrade,
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: "
            + acceptValue(key) + "\r\nSec-WebSocket-Protocol: " + BrowserPage::protocol.toLatin1() + blankLine,
        {}, {} };
    // Lets the session be marked as a browser one, which is how a changed token finds it and
    // closes it.
    result.browser = true;
    return result;
}

} // namespace

HandshakeResult process(QByteArray& buffer, const HandshakeContext& context)
{
    const auto& relayDeviceId = context.relayDeviceId;
    const auto& machineNames = context.machineNames;
    // Only the first 16384 bytes are searched, so the blank line must end within them; a buffer
    // that has reached that size without one can never become valid, while a shorter one just
    // waits.
    const qsizetype end = QByteArrayView(buffer).first(qMin(buffer.size(), maxHeadBytes)).indexOf(blankLine);
    if (end < 0) {
        if (buffer.size() >= maxHeadBytes)
            return { HandshakeResult::Kind::HeadTooLarge, {}, {}, QStringLiteral("握手请求头超过 16 KiB") };
        return {};
    }

    const QByteArray headBytes = buffer.first(end);
    // Cut off before parsing, so every later return has consumed the head, and frames sent right
    // behind an upgrade stay in buffer for the frame decoder.
    buffer.remove(0, end + blankLine.size());

    // Stateless makes a character cut short at the end an error instead of a remainder kept for a
    // next call.
    QStringDecoder decoder(
        QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    const QString head = decoder.decode(headBytes);
    if (decoder.hasError())
        return badEncoding();

    const QStringList lines = head.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    if (lines.isEmpty() || !lines.first().contains(QStringLiteral("HTTP/1.")))
        return badRequestLine();

    QHash<QString, QString> headers;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QString& line = lines[i];
        // Only the first colon separates, so Host: desk.local:8080 keeps its port. Names are
        // lower-cased for the lookups, a line without a colon is skipped, and a repeated name
        // keeps its last value.
        const qsizetype colon = line.indexOf(u':');
        if (colon < 0)
            continue;
        headers.insert(trimSpacesAndTabs(QStringView(line).first(colon)).toLower(),
            trimSpacesAndTabs(QStringView(line).sliced(colon + 1)));
    }

    const QStringList request = lines.first().split(u' ', Qt::SkipEmptyParts);
    const bool hasUpgrade = headers.contains(QStringLiteral("upgrade"));
    // A GET that carries an Upgrade header is kept out of the probe and page branches, so it
    // reaches the WebSocket checks.
    const bool isGet = request.size() == 3 && request[0] == QStringLiteral("GET") && !hasUpgrade;
    if (isGet && request[1].startsWith(discoveryPrefix))
        return discovery(request[1].sliced(discoveryPrefix.size()), headers, relayDeviceId, machineNames);
    // Outside the local network there is no page: such a GET is refused as any other request that is no upgrade.
    if (isGet && context.peerIsLan) {
        const QString path = request[1].section(u'?', 0, 0);
        if (BrowserPage::isFile(path) || path == BrowserPage::tokenCheckPath)
            return page(path, headers, context);
    }

    const auto key = headers.constFind(QStringLiteral("sec-websocket-key"));
    if (!hasUpgrade || headers.value(QStringLiteral("upgrade")).toLower() != QStringLiteral("websocket")
        || key == headers.constEnd())
        return notWebSocket();
    // A browser always sends Origin: only our own page, with its token, may type into the user's applications.
    if (headers.contains(QStringLiteral("origin")))
        return browserUpgrade(headers, *key, context);

    QByteArray response = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Accept: "
        + acceptValue(*key) + blankLine;
    return { HandshakeResult::Kind::Upgrade, response, {}, {} };
}

// The suffix is fixed by the WebSocket standard and the client computes the same value, so a
// changed character makes every handshake fail. The 20-byte hash comes out as 28 Base64
// characters.
QByteArray acceptValue(const QString& key)
{
    const QByteArray material = key.toUtf8() + QByteArrayLiteral("258EAFA5-E914-47DA-95CA-C5AB0DC85B11");
    return QCryptographicHash::hash(material, QCryptographicHash::Sha1).toBase64();
}

QByteArray errorResponse(int status, const QByteArray& body)
{
    return "HTTP/1.1 " + QByteArray::number(status) + "\r\nContent-Length: " + QByteArray::number(body.size())
        + blankLine + body;
}

} // namespace HttpHandshake
