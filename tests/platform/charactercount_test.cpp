/*
 * Checks characterCount() in two ways: against a table of strings counted by hand, and against
 * ICU's cluster iterator run over whole random strings. The random strings come from a generator
 * with a fixed seed, so a failing text turns up again on the next run.
 */
#include "platform/charactercount.h"

#include <QList>
#include <QRandomGenerator>
#include <QString>

#include <gtest/gtest.h>
#include <unicode/ubrk.h>

namespace {

// ICU's clusters of the whole text at once.
qsizetype wholeTextClusters(const QString& text)
{
    UErrorCode status = U_ZERO_ERROR;
    UBreakIterator* iterator
        = ubrk_open(UBRK_CHARACTER, "", reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()), &status);
    qsizetype count = 0;
    ubrk_first(iterator);
    // The iterator stands at boundary 0 after ubrk_first(), so each further boundary closes one
    // cluster. Empty text has no further boundary and gives 0.
    while (ubrk_next(iterator) != UBRK_DONE)
        ++count;
    ubrk_close(iterator);
    return count;
}

TEST(CharacterCount, CountsWhatAReaderSees)
{
    const struct {
        QString text;
        qsizetype characters;
    } cases[] = {
        { QString(), 0 },
        { QStringLiteral("Hello, 世界！"), 10 },
        { QStringLiteral("a\r\nb\rc\n"), 6 },
        { QStringLiteral("e\u0301\u0302x"), 2 },
        { QStringLiteral("\u0301a"), 2 },
        { QStringLiteral("👍🏽👨‍👩‍👧‍👦"), 2 },
        { QStringLiteral("👍🇫🇷🇯🇵🇯"), 4 },
        { QStringLiteral("\u1100\u1161\u11A8가\u11A8각"), 3 },
        { QStringLiteral("が\u3099ｶﾞ"), 2 },
        { QStringLiteral("\xD83D"), 1 },
    };
    // For example, "a\r\nb\rc\n" makes six: a, the pair CR LF as one, b, a lone CR, c and a lone
    // LF.
    for (const auto& c : cases)
        EXPECT_EQ(characterCount(c.text), c.characters) << qPrintable(c.text);
}

// Cut where it may, the text counts as it does whole, whatever mix of joining and lone code points it holds.
TEST(CharacterCount, AgreesWithTheClustersOfAnyMix)
{
    const QList<char32_t> pool { u'a', u'Z', u' ', u'\n', u'\r', u'\t', 0xE9, 0x0301, 0x0308, 0x20DD, 0x0915, 0x094D,
        0x093F, 0x0600, 0x0E33, 0x05D0, 0x0644, 0x064E, 0x4E2D, 0x3042, 0x3099, 0xFF76, 0xFF9E, 0x1100, 0x1161, 0x11A8,
        0xAC00, 0xAC01, 0x200D, 0x200C, 0xFE0F, 0x2764, 0x1F600, 0x1F44D, 0x1F3FD, 0x1F468, 0x1F1EB, 0x1F1F7, 0x1F1EF,
        0xE0067, 0x1F3F4, 0xD800, 0x20000 };
    QRandomGenerator random(7);
    for (int round = 0; round < 3000; ++round) {
        QString text;
        const int length = random.bounded(1, 40);
        for (int i = 0; i < length; ++i) {
            const char32_t codePoint = pool.at(random.bounded(int(pool.size())));
            // UTF-32 may not hold a surrogate, so this one is appended as a bare UTF-16 unit. It
            // stays unpaired, because no pool entry begins with a low surrogate.
            if (codePoint == 0xD800)
                text += QChar(char16_t(codePoint));
            else
                text += QString::fromUcs4(&codePoint, 1);
        }
        ASSERT_EQ(characterCount(text), wholeTextClusters(text)) << qPrintable(text);
    }
}

} // namespace
