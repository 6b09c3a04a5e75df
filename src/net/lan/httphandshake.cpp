#include "net/lan/httphandshake.h"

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

bool isNonceCharacter(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'-';
}

bool isValidDiscovery(const QString& nonce, const QHash<QString, QString>& headers, const QStringList& machineNames)
{
    // Every accepted character is ASCII, so the character count is the UTF-8 length.
    if (!std::all_of(nonce.begin(), nonce.end(), isNonceCharacter) || nonce.size() < 16 || nonce.size() > 64)
        return false;
    if (headers.contains(QStringLiteral("origin")) || headers.contains(QStringLiteral("transfer-encoding")))
        return false;
    if (!DiscoveryHost::isAllowed(headers.value(QStringLiteral("host")), machineNames))
        return false;
    const auto length = headers.constFind(QStringLiteral("content-length"));
    return length == headers.constEnd() || *length == QStringLiteral("0");
}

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

} // namespace

HandshakeResult process(
    QByteArray& buffer, const std::function<QString()>& relayDeviceId, const QStringList& machineNames)
{
    const qsizetype end = QByteArrayView(buffer).first(qMin(buffer.size(), maxHeadBytes)).indexOf(blankLine);
    if (end < 0) {
        if (buffer.size() >= maxHeadBytes)
            return { HandshakeResult::Kind::HeadTooLarge, {}, {}, QStringLiteral("握手请求头超过 16 KiB") };
        return {};
    }

    const QByteArray headBytes = buffer.first(end);
    buffer.remove(0, end + blankLine.size());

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
        const qsizetype colon = line.indexOf(u':');
        if (colon < 0)
            continue;
        headers.insert(trimSpacesAndTabs(QStringView(line).first(colon)).toLower(),
            trimSpacesAndTabs(QStringView(line).sliced(colon + 1)));
    }

    const QStringList request = lines.first().split(u' ', Qt::SkipEmptyParts);
    const bool hasUpgrade = headers.contains(QStringLiteral("upgrade"));
    if (request.size() == 3 && request[0] == QStringLiteral("GET") && request[1].startsWith(discoveryPrefix)
        && !hasUpgrade)
        return discovery(request[1].sliced(discoveryPrefix.size()), headers, relayDeviceId, machineNames);

    // A browser always sends Origin; refusing it keeps web pages from typing into the user's applications.
    const auto key = headers.constFind(QStringLiteral("sec-websocket-key"));
    if (!hasUpgrade || headers.value(QStringLiteral("upgrade")).toLower() != QStringLiteral("websocket")
        || key == headers.constEnd() || headers.contains(QStringLiteral("origin")))
        return notWebSocket();

    QByteArray response = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Accept: "
        + acceptValue(*key) + blankLine;
    return { HandshakeResult::Kind::Upgrade, response, {}, {} };
}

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
