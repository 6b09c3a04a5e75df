/*
 * Exercises the admission rules of a request queue and the text shaping it applies, with no
 * service, keyboard or clipboard involved. Tests hand tryAppend a text, an optional mode name and
 * optional options, then read requests and queuedBytes directly, so a refusal has to show both in
 * the returned false and in unchanged contents. Two limits hold side by side: 64 requests and
 * 1048576 UTF-8 bytes. The last test calls shape on its own, since its output decides both what is
 * delivered and how many bytes are charged.
 */
#include "delivery/textinputqueue.h"

#include <gtest/gtest.h>

namespace {

std::optional<TextOptions> options(bool autoNewline, bool paragraphSpace, bool pressEnter = false)
{
    return TextOptions { autoNewline, paragraphSpace, pressEnter };
}

TEST(TextInputQueue, HoldsAtMostSixtyFourRequestsTheHeadIncluded)
{
    TextInputQueue queue;
    // None of these is removed, so the head keeps its slot and its bytes while the limit is
    // probed.
    for (int i = 0; i < 63; ++i)
        ASSERT_TRUE(queue.tryAppend(QStringLiteral("x"), std::nullopt, std::nullopt));
    EXPECT_TRUE(queue.tryAppend(QStringLiteral("the 64th"), std::nullopt, std::nullopt));
    EXPECT_FALSE(queue.tryAppend(QStringLiteral("the 65th"), std::nullopt, std::nullopt));
    EXPECT_EQ(queue.requests.size(), 64);
    // The refused 65th text adds nothing: 63 texts of one byte plus the 8 bytes of "the 64th" make
    // 71.
    EXPECT_EQ(queue.queuedBytes, 63 + 8);
    queue.removeHead();
    EXPECT_TRUE(queue.tryAppend(QStringLiteral("fits again"), std::nullopt, std::nullopt));
}

TEST(TextInputQueue, CountsUtf8BytesAgainstTheMebibyte)
{
    TextInputQueue queue;
    // One byte over the limit is refused even by an empty queue.
    EXPECT_FALSE(queue.tryAppend(QString(1048577, u'a'), std::nullopt, std::nullopt));
    EXPECT_TRUE(queue.queuedBytes == 0 && queue.requests.isEmpty());
    // Exactly the limit is accepted, which leaves no byte for the single "a" that follows,
    // although 63 slots are still free.
    EXPECT_TRUE(queue.tryAppend(QString(1048576, u'a'), std::nullopt, std::nullopt));
    EXPECT_FALSE(queue.tryAppend(QStringLiteral("a"), std::nullopt, std::nullopt));

    TextInputQueue chinese;
    // Two characters of 3 bytes each. Counting UTF-16 units would give 2.
    ASSERT_TRUE(chinese.tryAppend(QStringLiteral("你好"), std::nullopt, std::nullopt));
    EXPECT_EQ(chinese.requests.first().byteCount, 6);
    // The emoji takes 4 bytes and the accented letter 2, again 6, although the string holds 3
    // UTF-16 units.
    ASSERT_TRUE(chinese.tryAppend(QStringLiteral("😀é"), std::nullopt, std::nullopt));
    EXPECT_EQ(chinese.requests.last().byteCount, 6);
    EXPECT_EQ(chinese.queuedBytes, 12);
}

TEST(TextInputQueue, RefusesWhenShapingOutgrowsTheFreeBudget)
{
    TextInputQueue queue;
    // 349525 marks of 3 bytes plus one byte: 1048576 bytes received, one line feed more per mark once shaped.
    const QString marks = QString(349525, QChar(0x3002)) + u'a';
    // With no mode name the text is pasted, so shaping applies: 1048576 + 349525 = 1398101 bytes,
    // which is over the limit.
    EXPECT_FALSE(queue.tryAppend(marks, std::nullopt, options(true, false)));
    EXPECT_TRUE(queue.requests.isEmpty());
    // Clipboard mode adds no line feeds, so the same text stays at 1048576 bytes and just fits.
    EXPECT_TRUE(queue.tryAppend(marks, QStringLiteral("clipboard"), options(true, false)));
}

TEST(TextInputQueue, EmptyTextNeedsPressEnterAndClipboardRefusesIt)
{
    TextInputQueue queue;
    EXPECT_FALSE(queue.tryAppend(QString(), std::nullopt, std::nullopt));
    EXPECT_FALSE(queue.tryAppend(QString(), std::nullopt, options(false, false, false)));
    // An empty text is only worth queueing when a Return follows it.
    EXPECT_TRUE(queue.tryAppend(QString(), std::nullopt, options(false, false, true)));
    EXPECT_TRUE(queue.requests.last().pressEnter);
    // Here the text is not empty: clipboard mode refuses the Return request itself.
    EXPECT_FALSE(queue.tryAppend(QStringLiteral("a"), QStringLiteral("CLIPBOARD"), options(false, false, true)));
    EXPECT_EQ(queue.requests.size(), 1);
}

TEST(TextInputQueue, ResolvesModeNames)
{
    // Only "clipboard", in any of these letter cases, selects the clipboard. Unknown names, a null
    // string and an absent name fall back to paste instead of being refused.
    const struct {
        std::optional<QString> name;
        Mode mode;
    } cases[] = {
        { QStringLiteral("clipboard"), Mode::Clipboard },
        { QStringLiteral("Clipboard"), Mode::Clipboard },
        { QStringLiteral("CLIPBOARD"), Mode::Clipboard },
        { QStringLiteral("keyboard"), Mode::Paste },
        { QStringLiteral("KEYBOARD"), Mode::Paste },
        { QStringLiteral("paste"), Mode::Paste },
        { QStringLiteral("Paste"), Mode::Paste },
        { QStringLiteral("something else"), Mode::Paste },
        { QString(), Mode::Paste },
        { std::nullopt, Mode::Paste },
    };
    for (const auto& c : cases) {
        // A new queue per row makes first() the request just appended.
        TextInputQueue queue;
        ASSERT_TRUE(queue.tryAppend(QStringLiteral("x"), c.name, std::nullopt));
        EXPECT_EQ(queue.requests.first().mode, c.mode) << qPrintable(c.name.value_or(QStringLiteral("<none>")));
    }
}

TEST(TextInputQueue, ShapesTextByModeAndOptions)
{
    // Line ends become \n first, in both modes, and the options then act in paste mode only. The
    // first option adds a line feed after a full-width mark even if one is already there. The
    // second doubles the line feed after a mark, so alone it changes "吗？\n" but not "是。的". ASCII
    // marks trigger neither.
    const struct {
        QString text;
        Mode mode;
        std::optional<TextOptions> options;
        QString shaped;
    } cases[] = {
        { QStringLiteral("a\r\nb\rc\n"), Mode::Paste, std::nullopt, QStringLiteral("a\nb\nc\n") },
        { QStringLiteral("a\r\nb\rc"), Mode::Clipboard, options(true, true), QStringLiteral("a\nb\nc") },
        { QStringLiteral("好。对！"), Mode::Paste, options(true, false), QStringLiteral("好。\n对！\n") },
        { QStringLiteral("好。对！"), Mode::Paste, options(true, true), QStringLiteral("好。\n\n对！\n\n") },
        { QStringLiteral("吗？\n是。的"), Mode::Paste, options(false, true), QStringLiteral("吗？\n\n是。的") },
        { QStringLiteral("好。\n"), Mode::Paste, options(true, false), QStringLiteral("好。\n\n") },
        { QStringLiteral("好。对"), Mode::Clipboard, options(true, true), QStringLiteral("好。对") },
        { QStringLiteral("Yes. No! Why?"), Mode::Paste, options(true, true), QStringLiteral("Yes. No! Why?") },
        { QStringLiteral("好。对"), Mode::Paste, options(false, false), QStringLiteral("好。对") },
        { QStringLiteral("好。\r\n"), Mode::Paste, options(false, true), QStringLiteral("好。\n\n") },
    };
    for (const auto& c : cases)
        EXPECT_EQ(TextInputQueue::shape(c.text, c.mode, c.options), c.shaped) << qPrintable(c.text);
}

} // namespace
