#pragma once

#include <QStringView>

// The number of characters a reader sees in a text: its extended grapheme clusters (Unicode's rules, through ICU).
// Code points that never join a neighbour (Latin, Greek, Cyrillic, CJK, kana, Hangul syllables, symbols, most
// emoji) are counted one by one; only the stretches around the others (marks, joiners, regional indicators, Hangul
// jamo, carriage returns) go through ICU's iterator, so a long text costs about one pass over its UTF-16 units.
qsizetype characterCount(QStringView text);
