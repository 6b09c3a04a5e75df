#pragma once

#include "delivery/graphemeclusters.h"

#include <QStringList>

// A text of `characters` grapheme clusters that mixes everything a phone sends: ASCII and symbols, capital and
// small accented Latin, Chinese, kana, emoji with skin tones and joiners, flags, combining marks, line feeds, tabs.
inline QString mixedText(int characters = 1000)
{
    static const QStringList segments {
        QStringLiteral("Hello World, "),
        QStringLiteral("ÉCOLE café Ünïcödé "),
        QStringLiteral("你好，世界。"),
        QStringLiteral("ひらがな カタカナ"),
        QStringLiteral("😀🎉"),
        QStringLiteral("👍🏽"),
        QStringLiteral("\n"),
        QStringLiteral("👨‍👩‍👧‍👦"),
        QStringLiteral("🇫🇷🇯🇵"),
        QStringLiteral("\t"),
        QStringLiteral("Zażółć gęślą jaźń "),
        QStringLiteral("ÅÆØ åæø ß "),
        QStringLiteral("123 ~!@#$%^&*()_+{}|:\"<>? "),
        QStringLiteral("e\u0301 "),
        QStringLiteral("\n"),
    };
    QStringList clusters;
    for (qsizetype i = 0; clusters.size() < characters; ++i)
        clusters += graphemeClusters(segments.at(i % segments.size()));
    return clusters.mid(0, characters).join(QString());
}
