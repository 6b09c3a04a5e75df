/*
 * Parses the journal's JSON one byte at a time, either from a device in chunks or from bytes
 * already in memory. Everything rests on peek and get, which call refill when the current chunk
 * runs out; readObject walks the members and hands each value to a callback, from which
 * readSnapshot and readRecord build receipts. Bytes are consumed as they are checked and nothing
 * backs up, so after a false return the reader stands somewhere inside the input and cannot be
 * used to go on.
 */
#include "delivery/receiptjsonreader.h"

#include <QIODevice>

namespace {

constexpr qint64 chunkBytes = 64 * 1024;

int hexValue(int c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

ReceiptJsonReader::ReceiptJsonReader(QIODevice& device)
    : m_device(&device)
{
}

// The bytes are not copied, so they must outlive the reader.
ReceiptJsonReader::ReceiptJsonReader(QByteArrayView bytes)
    : m_pos(bytes.data())
    , m_end(bytes.data() + bytes.size())
{
}

bool ReceiptJsonReader::refill()
{
    if (!m_device)
        return false;
    m_buffer.resize(chunkBytes);
    const qint64 n = m_device->read(m_buffer.data(), chunkBytes);
    // A read error and the end of the data are treated alike. Dropping the device makes the end
    // final, and m_pos still equals m_end, so peek does not look into the cleared buffer.
    if (n <= 0) {
        m_buffer.clear();
        m_device = nullptr;
        return false;
    }
    m_pos = m_buffer.constData();
    m_end = m_pos + n;
    return true;
}

int ReceiptJsonReader::peek()
{
    if (m_pos == m_end && !refill())
        return -1;
    // The cast keeps a byte of 0xff at 255, apart from the -1 that means the end.
    return static_cast<unsigned char>(*m_pos);
}

int ReceiptJsonReader::get()
{
    const int c = peek();
    if (c >= 0)
        ++m_pos;
    return c;
}

void ReceiptJsonReader::skipSpace()
{
    for (int c = peek(); c == ' ' || c == '\t' || c == '\n' || c == '\r'; c = peek())
        ++m_pos;
}

bool ReceiptJsonReader::expect(char c)
{
    skipSpace();
    return get() == static_cast<unsigned char>(c);
}

bool ReceiptJsonReader::atEnd()
{
    skipSpace();
    return peek() < 0;
}

bool ReceiptJsonReader::readLiteral(const char* rest)
{
    for (; *rest; ++rest) {
        if (get() != *rest)
            return false;
    }
    return true;
}

bool ReceiptJsonReader::readBool(bool& out)
{
    skipSpace();
    const int c = get();
    if (c == 't' && readLiteral("rue")) {
        out = true;
        return true;
    }
    if (c == 'f' && readLiteral("alse")) {
        out = false;
        return true;
    }
    return false;
}

bool ReceiptJsonReader::readUtf8(int lead, QString& out)
{
    // Strict: no overlong forms, no encoded surrogates, nothing past U+10FFFF.
    char32_t code = 0;
    int continuation = 0;
    char32_t minimum = 0;
    if (lead >= 0xc2 && lead <= 0xdf) {
        code = char32_t(lead & 0x1f);
        continuation = 1;
        minimum = 0x80;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        code = char32_t(lead & 0x0f);
        continuation = 2;
        minimum = 0x800;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        code = char32_t(lead & 0x07);
        continuation = 3;
        minimum = 0x10000;
    } else {
        return false;
    }
    for (int i = 0; i < continuation; ++i) {
        const int c = get();
        if (c < 0 || (c & 0xc0) != 0x80)
            return false;
        // Each continuation byte adds six bits: for e2 82 ac the code goes from 0x2 to 0x82 to
        // 0x20ac, the euro sign.
        code = code << 6 | char32_t(c & 0x3f);
    }
    // The lead byte alone does not rule these out: e0 80 af would give 0x2f, below the minimum of
    // 0x800, and ed a0 80 the surrogate U+D800.
    if (code < minimum || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
        return false;
    out += QStringView(QChar::fromUcs4(code));
    return true;
}

bool ReceiptJsonReader::readString(QString& out)
{
    skipSpace();
    if (get() != '"')
        return false;
    out.clear();
    for (;;) {
        const int c = get();
        // A raw control character is refused, so a string cannot run on past the end of its line.
        if (c < 0 || c < 0x20)
            return false;
        if (c == '"')
            return true;
        if (c >= 0x80) {
            if (!readUtf8(c, out))
                return false;
            continue;
        }
        if (c != '\\') {
            out += QChar(char16_t(c));
            continue;
        }
        switch (get()) {
        case '"':
            out += u'"';
            break;
        case '\\':
            out += u'\\';
            break;
        case '/':
            out += u'/';
            break;
        case 'b':
            out += u'\b';
            break;
        case 'f':
            out += u'\f';
            break;
        case 'n':
            out += u'\n';
            break;
        case 'r':
            out += u'\r';
            break;
        case 't':
            out += u'\t';
            break;
        case 'u': {
            // One UTF-16 unit per escape, unpaired surrogates kept as they are.
            int unit = 0;
            for (int i = 0; i < 4; ++i) {
                const int digit = hexValue(get());
                if (digit < 0)
                    return false;
                unit = unit << 4 | digit;
            }
            out += QChar(char16_t(unit));
            break;
        }
        default:
            return false;
        }
    }
}

// The value is thrown away, so only where it ends matters. Zero characters means that no number
// stood here, which also turns away unknown words and the end of the input.
bool ReceiptJsonReader::skipNumber()
{
    int digits = 0;
    for (int c = peek(); c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E' || (c >= '0' && c <= '9');
         c = peek()) {
        ++m_pos;
        ++digits;
    }
    return digits > 0;
}

bool ReceiptJsonReader::skipValue(int depth)
{
    // Nested arrays and objects recurse, so the limit keeps deeply nested input from using up the
    // stack.
    if (depth > maximumDepth)
        return false;
    skipSpace();
    QString ignored;
    switch (peek()) {
    case '"':
        return readString(ignored);
    case 't':
    case 'f': {
        bool value = false;
        return readBool(value);
    }
    case 'n':
        ++m_pos;
        return readLiteral("ull");
    case '{':
        return readObject([&](const QString&) { return skipValue(depth + 1); });
    case '[':
        ++m_pos;
        skipSpace();
        // The empty array is settled before the loop, where a value must follow each comma; "[1,]"
        // therefore fails.
        if (peek() == ']') {
            ++m_pos;
            return true;
        }
        for (;;) {
            if (!skipValue(depth + 1))
                return false;
            skipSpace();
            const int c = get();
            if (c == ']')
                return true;
            if (c != ',')
                return false;
        }
    default:
        return skipNumber();
    }
}

bool ReceiptJsonReader::readObject(const std::function<bool(const QString& name)>& member)
{
    if (!expect('{'))
        return false;
    skipSpace();
    if (peek() == '}') {
        ++m_pos;
        return true;
    }
    QString name;
    for (;;) {
        // The callback must consume exactly the member's value, since a comma or closing brace is
        // expected right after it. Returning false from it ends the whole object.
        if (!readString(name) || !expect(':') || !member(name))
            return false;
        skipSpace();
        const int c = get();
        if (c == '}')
            return true;
        if (c != ',')
            return false;
    }
}

// Members may come in any order, and unknown ones are skipped. If one is repeated the last counts;
// if either needed one is missing the result is false, though digest or delivered may already have
// been changed.
bool ReceiptJsonReader::readReceipt(ReceiptDigest& digest, bool& delivered)
{
    bool hasSignature = false;
    bool hasDelivered = false;
    QString text;
    const bool read = readObject([&](const QString& name) {
        if (name == QLatin1String("signature")) {
            if (!readString(text))
                return false;
            const std::optional<ReceiptDigest> parsed = ReceiptJson::digestFromHex(QStringView(text));
            if (!parsed)
                return false;
            digest = *parsed;
            hasSignature = true;
            return true;
        }
        if (name == QLatin1String("delivered"))
            return hasDelivered = readBool(delivered);
        return skipValue(1);
    });
    return read && hasSignature && hasDelivered;
}

bool ReceiptJsonReader::readSnapshot(const Visit& visit)
{
    const bool read = readObject([&](const QString& id) {
        ReceiptDigest digest {};
        bool delivered = false;
        if (!readReceipt(digest, delivered))
            return false;
        // Called as soon as each receipt is read, before the rest has been checked. When the
        // snapshot turns out to be damaged further on, the caller has already been given the
        // earlier receipts and must discard them itself.
        visit(id, digest, delivered);
        return true;
    });
    return read && atEnd();
}

std::optional<ReceiptJsonReader::Record> ReceiptJsonReader::readRecord()
{
    Record record;
    bool hasId = false;
    bool hasSignature = false;
    bool hasDelivered = false;
    QString text;
    const bool read = readObject([&](const QString& name) {
        if (name == QLatin1String("id"))
            return hasId = readString(record.id);
        if (name == QLatin1String("signature")) {
            if (!readString(text))
                return false;
            const std::optional<ReceiptDigest> parsed = ReceiptJson::digestFromHex(QStringView(text));
            if (parsed)
                record.digest = *parsed;
            return hasSignature = parsed.has_value();
        }
        if (name == QLatin1String("delivered"))
            return hasDelivered = readBool(record.delivered);
        return skipValue(1);
    });
    // A record counts only as a whole: a line cut off midway, a missing member or anything but
    // white space after the closing brace gives no record.
    if (!read || !hasId || !hasSignature || !hasDelivered || !atEnd())
        return std::nullopt;
    return record;
}
