/*
 * Checks how the length of a message id is measured: in characters as a reader sees them, not in
 * UTF-16 units, with 128 as the most an id may have. The first test asks fits for a yes or no on
 * ids around that limit; the second asks boundedCount for the number itself, which goes no higher
 * than one past the limit it is given.
 */
#include "net/messageidlimit.h"

#include <QString>

#include <gtest/gtest.h>

#include <vector>

namespace {

QString times(const QString& piece, int count)
{
    return piece.repeated(count);
}

// One visible character made of four emoji and three joiners, 11 UTF-16 units, so 128 of them take
// 1408 units and still fit.
const QString family = QStringLiteral("👨‍👩‍👧‍👦");
const QString flagPair = QStringLiteral("🇯🇵");

} // namespace

TEST(MessageIdLimit, CountsCharactersUpToOnePastTheLimit)
{
    struct Case {
        const char* name;
        QString id;
        bool fits;
    };
    const std::vector<Case> cases {
        { "empty", {}, true },
        { "128 letters", times(QStringLiteral("a"), 128), true },
        { "129 letters", times(QStringLiteral("a"), 129), false },
        { "128 letters with a combining mark each", times(QStringLiteral("e\u0301"), 128), true },
        { "129 letters with a combining mark each", times(QStringLiteral("e\u0301"), 129), false },
        { "128 family emoji", times(family, 128), true },
        { "129 family emoji", times(family, 129), false },
        // After an emoji the boundary finder splits flags apart; they still count as one character a pair.
        { "emoji, 64 flags, 63 letters", QStringLiteral("👍") + times(flagPair, 64) + times(QStringLiteral("a"), 63),
            true },
        { "emoji, 64 flags, 64 letters", QStringLiteral("👍") + times(flagPair, 64) + times(QStringLiteral("a"), 64),
            false },
        { "a lone regional indicator at the end", times(QStringLiteral("a"), 127) + QStringLiteral("🇯"), true },
        // One character, but longer than any id of 128 real characters: refused without counting.
        { "one letter with 9000 combining marks",
            QStringLiteral("e") + times(QStringLiteral("\u0301"), int(MessageIdLimit::maxUtf16)), false },
        { "a million letters", times(QStringLiteral("a"), 1'000'000), false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MessageIdLimit::fits(c.id), c.fits);
    }
}

TEST(MessageIdLimit, BoundedCountStopsOnePastTheLimit)
{
    EXPECT_EQ(MessageIdLimit::boundedCount(times(QStringLiteral("a"), 5), 128), 5);
    // Three flags and a letter count as 4; below, ten million letters give 129, which is the limit
    // of 128 plus one.
    EXPECT_EQ(MessageIdLimit::boundedCount(times(flagPair, 3) + QStringLiteral("b"), 128), 4);
    EXPECT_EQ(MessageIdLimit::boundedCount(times(QStringLiteral("a"), 10'000'000), 128), 129);
    EXPECT_EQ(MessageIdLimit::boundedCount(times(QStringLiteral("e\u0301"), 300), 3), 4);
}
