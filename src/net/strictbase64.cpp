/*
 * Decodes base64 after checking length, alphabet and padding itself, so that a deviation gives
 * nullopt.
 */
#include "net/strictbase64.h"

std::optional<QByteArray> strictBase64(const QString& text)
{
    // An empty text passes every check and decodes to an empty array.
    if (text.size() % 4 != 0)
        return std::nullopt;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        const bool alphabet = (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9')
            || u == u'+' || u == u'/' || u == u'=';
        if (!alphabet)
            return std::nullopt;
    }
    // Padding may take only the last two places and must run to the end: "AB==" passes, "AB=C"
    // does not.
    const qsizetype firstPad = text.indexOf(u'=');
    if (firstPad >= 0 && (firstPad < text.size() - 2 || text.sliced(firstPad).count(u'=') != text.size() - firstPad))
        return std::nullopt;
    auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}
