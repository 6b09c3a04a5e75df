#pragma once

#include <QStringView>

// The length rule for a message id, checked at a cost bounded by the rule rather than by the id: the id's
// characters (extended grapheme clusters, flags counted as pairs of regional indicators) are counted only up to
// the first one past the limit, and an id whose UTF-16 length no limit-sized id reaches is refused uncounted.
class MessageIdLimit {
public:
    static constexpr qsizetype maxCharacters = 128;
    // Generous for any real cluster (the longest emoji sequences take about 20 UTF-16 units).
    static constexpr qsizetype maxUtf16PerCharacter = 64;
    static constexpr qsizetype maxUtf16 = maxCharacters * maxUtf16PerCharacter;

    static bool fits(QStringView id);
    // The number of characters of text, but never more than limit + 1: counting stops there.
    static qsizetype boundedCount(QStringView text, qsizetype limit);
};
