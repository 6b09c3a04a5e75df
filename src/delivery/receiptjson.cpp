/*
 * Spells ids, digests and whole log records as bytes, and turns hexadecimal text back into a
 * digest. record expects an id that has already been through escaped and inserts it untouched, so
 * a raw id containing a quote would break the line. Both digestFromHex overloads share one
 * template, with unitOf evening out their character types.
 */
#include "delivery/receiptjson.h"

namespace {

constexpr char hexDigits[] = "0123456789abcdef";

int hexValue(char16_t c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

char16_t unitOf(char c)
{
    return char16_t(static_cast<unsigned char>(c));
}
// The full 16-bit unit is kept, so U+0130 is not cut down to 0x30 and taken for the digit 0.
char16_t unitOf(QChar c)
{
    return c.unicode();
}

template <typename Text> std::optional<ReceiptDigest> fromHex(const Text& hex)
{
    if (hex.size() != 64)
        return std::nullopt;
    ReceiptDigest digest {};
    for (qsizetype i = 0; i < 32; ++i) {
        const int high = hexValue(unitOf(hex[2 * i]));
        const int low = hexValue(unitOf(hex[2 * i + 1]));
        if (high < 0 || low < 0)
            return std::nullopt;
        digest[size_t(i)] = std::uint8_t(high << 4 | low);
    }
    return digest;
}

} // namespace

namespace ReceiptJson {

void appendEscaped(QByteArray& out, QStringView text)
{
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u >= 0x20 && u < 0x7f) {
            if (u == '"' || u == '\\')
                out += '\\';
            out += char(u);
            continue;
        }
        switch (u) {
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default: {
            const char escape[6] = { '\\', 'u', hexDigits[u >> 12], hexDigits[(u >> 8) & 15], hexDigits[(u >> 4) & 15],
                hexDigits[u & 15] };
            out.append(escape, 6);
        }
        }
    }
}

QByteArray escaped(QStringView text)
{
    QByteArray out;
    out.reserve(text.size() + 2);
    appendEscaped(out, text);
    return out;
}

void appendHex(QByteArray& out, const ReceiptDigest& digest)
{
    char hex[64];
    for (size_t i = 0; i < digest.size(); ++i) {
        hex[2 * i] = hexDigits[digest[i] >> 4];
        hex[2 * i + 1] = hexDigits[digest[i] & 15];
    }
    out.append(hex, 64);
}

std::optional<ReceiptDigest> digestFromHex(QByteArrayView hex)
{
    return fromHex(hex);
}

std::optional<ReceiptDigest> digestFromHex(QStringView hex)
{
    return fromHex(hex);
}

QByteArray record(QByteArrayView escapedId, const ReceiptDigest& digest, bool delivered)
{
    QByteArray line;
    // The fixed parts take at most 107 bytes (7 + 15 + 64 + 21, with "false"), so 120 spares a
    // second allocation.
    line.reserve(escapedId.size() + 120);
    line += "{\"id\":\"";
    line += escapedId;
    line += "\",\"signature\":\"";
    appendHex(line, digest);
    line += delivered ? "\",\"delivered\":true}\n" : "\",\"delivered\":false}\n";
    return line;
}

} // namespace ReceiptJson
