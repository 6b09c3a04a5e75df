/*
 * Checks graphemeClusters() in two ways. The first test compares whole results with a table of
 * texts split by hand. The second builds combinations too many to write out and asserts what must
 * hold for each split: the pieces join back to the input, none is empty, and no boundary falls
 * inside a surrogate pair.
 */
#include "delivery/graphemeclusters.h"

#include <gtest/gtest.h>

namespace {

TEST(GraphemeClusters, KeepsEmojiSequencesFlagsAndMarksWhole)
{
    // Each row gives a text and its expected pieces in order. Regional indicators pair from the
    // left, so three of them give one flag and a single leftover, and the empty text gives an
    // empty list rather than one empty cluster.
    const struct {
        QString text;
        QStringList clusters;
    } cases[] = {
        { QStringLiteral("ab"), { QStringLiteral("a"), QStringLiteral("b") } },
        { QStringLiteral("e\u0301x"), { QStringLiteral("e\u0301"), QStringLiteral("x") } },
        { QStringLiteral("👍🏽👨‍👩‍👧"),
            { QStringLiteral("👍🏽"), QStringLiteral("👨‍👩‍👧") } },
        // Flags right after an emoji, where the boundary finder alone pairs them wrongly.
        { QStringLiteral("👍🇫🇷🇯🇵"), { QStringLiteral("👍"), QStringLiteral("🇫🇷"), QStringLiteral("🇯🇵") } },
        { QStringLiteral("👨‍👩‍👧🇫🇷x"),
            { QStringLiteral("👨‍👩‍👧"), QStringLiteral("🇫🇷"), QStringLiteral("x") } },
        { QStringLiteral("🇫🇷🇯"), { QStringLiteral("🇫🇷"), QStringLiteral("🇯") } },
        // An emoji before an Indic letter, where Qt's boundary finder cuts the emoji's surrogate pair.
        { QStringLiteral("👍क"), { QStringLiteral("👍"), QStringLiteral("क") } },
        { QStringLiteral("😀कि👍🏽"),
            { QStringLiteral("😀"), QStringLiteral("कि"), QStringLiteral("👍🏽") } },
        { QStringLiteral("\u1100\u1161각"), { QStringLiteral("\u1100\u1161"), QStringLiteral("각") } },
        { QStringLiteral("中文\n\t"),
            { QStringLiteral("中"), QStringLiteral("文"), QStringLiteral("\n"), QStringLiteral("\t") } },
        { QString(), {} },
    };
    for (const auto& c : cases)
        EXPECT_EQ(graphemeClusters(c.text), c.clusters) << qPrintable(c.text);
}

TEST(GraphemeClusters, NeverCutsASurrogatePairAndLosesNothing)
{
    // Every script a phone keyboard offers after every kind of emoji, and a lone surrogate kept as it came.
    const QStringList emoji { QStringLiteral("👍"), QStringLiteral("👍🏽"), QStringLiteral("👨‍👩‍👧"),
        QStringLiteral("🇫🇷"), QStringLiteral("\U0001F600\uFE0F"), QStringLiteral("𝒜") };
    const QStringList followers { QStringLiteral("क"), QStringLiteral("कि"), QStringLiteral("ক্ষ"), QStringLiteral("த"),
        QStringLiteral("ก่"), QStringLiteral("ສ"), QStringLiteral("မ"), QStringLiteral("ញ"), QStringLiteral("각"),
        QStringLiteral("e\u0301"), QStringLiteral("中"), QStringLiteral("\U00020000"), QString(QChar(0xD83D)),
        QStringLiteral("\n") };
    for (const QString& first : emoji) {
        for (const QString& second : followers) {
            // The emoji stands on both sides, so each follower is tested after an emoji and before
            // one.
            const QString text = first + second + first;
            const QStringList clusters = graphemeClusters(text);
            EXPECT_EQ(clusters.join(QString()), text) << qPrintable(text);
            qsizetype cut = 0;
            for (const QString& cluster : clusters) {
                EXPECT_FALSE(cluster.isEmpty()) << qPrintable(text);
                cut += cluster.size();
                // Here cut is the end of the cluster just counted. For 👍中👍 the sizes 2, 1 and 2
                // give cuts at 2, 3 and 5; the last equals the text's size, so the size check must
                // come first or at(cut) would read past the end.
                EXPECT_FALSE(cut < text.size() && text.at(cut - 1).isHighSurrogate() && text.at(cut).isLowSurrogate())
                    << qPrintable(text) << " cut at " << cut;
            }
            // None of the followers begins with a combining mark, so none may be drawn into the
            // emoji before it.
            EXPECT_EQ(clusters.first(), first) << qPrintable(text);
        }
    }
}

} // namespace
