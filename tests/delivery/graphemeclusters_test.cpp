#include "delivery/graphemeclusters.h"

#include <gtest/gtest.h>

namespace {

TEST(GraphemeClusters, KeepsEmojiSequencesFlagsAndMarksWhole)
{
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
        { QStringLiteral("中文\n\t"),
            { QStringLiteral("中"), QStringLiteral("文"), QStringLiteral("\n"), QStringLiteral("\t") } },
        { QString(), {} },
    };
    for (const auto& c : cases)
        EXPECT_EQ(graphemeClusters(c.text), c.clusters) << qPrintable(c.text);
}

} // namespace
