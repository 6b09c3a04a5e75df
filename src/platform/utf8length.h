#pragma once

#include <QString>

// The length of text in UTF-8, counted without building the UTF-8 copy: 1 byte below U+0080, 2 below U+0800,
// 4 for a surrogate pair and 3 for everything else (a lone surrogate becomes the 3-byte replacement character).
inline qint64 utf8Length(QStringView text)
{
    qint64 bytes = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        if (unit < 0x80)
            bytes += 1;
        else if (unit < 0x800)
            bytes += 2;
        else if (QChar::isHighSurrogate(unit) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
            bytes += 4;
            ++i;
        } else
            bytes += 3;
    }
    return bytes;
}
