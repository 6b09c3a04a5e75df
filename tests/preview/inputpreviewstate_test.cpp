/*
 * Checks how the preview state takes in messages made of a session, a sequence number, text and
 * two flags. The tests feed hand-made messages, with plain numbers as times, to an
 * InputPreviewState and then read what apply() returned and what the public fields hold. The last
 * test goes through HeadlessPreviewOverlay instead, where a fake clock supplies the time and can
 * tell whether a timer was left running.
 */
#include "platform/fake/fakeclock.h"
#include "preview/headlesspreviewoverlay.h"
#include "preview/inputpreviewstate.h"

#include <gtest/gtest.h>

namespace {

InputPreviewMessage message(
    const QString& session, qint64 sequence, const QString& text, bool visible = true, bool listening = false)
{
    return { session, sequence, text, visible, listening };
}

const QString s1 = QStringLiteral("s1");
const QString s2 = QStringLiteral("s2");

TEST(InputPreviewState, OnlyStrictlyRisingSequencesCount)
{
    InputPreviewState state;
    EXPECT_TRUE(state.apply(message(s1, 3, QStringLiteral("abc")), 10));
    // A refused message must leave no trace. Neither the older number 2 nor the repeated 3 may
    // change the text, the sequence or lastUpdate, so a stale message cannot prolong the preview
    // either.
    EXPECT_FALSE(state.apply(message(s1, 2, QStringLiteral("ab")), 11));
    EXPECT_FALSE(state.apply(message(s1, 3, QStringLiteral("abcd")), 12));
    EXPECT_EQ(state.text, QStringLiteral("abc"));
    EXPECT_EQ(state.sequence, 3);
    EXPECT_EQ(state.lastUpdate, 10);
    EXPECT_TRUE(state.visible);
}

TEST(InputPreviewState, VisibilityFollowsTheMessage)
{
    const struct {
        bool visible;
        bool listening;
        const char* text;
        bool shown;
    } cases[] = {
        { true, true, "", true }, // an empty bubble with the microphone
        { true, false, "", false },
        { true, false, "hi", true },
        { true, true, "hi", true },
        { false, true, "hi", false },
        { false, false, "hi", false },
    };
    for (const auto& c : cases) {
        InputPreviewState state;
        // Each case starts out visible and listening with the text "x", so a hidden or empty
        // result must come from the second message and not from default values.
        ASSERT_TRUE(state.apply(message(s1, 1, QStringLiteral("x"), true, true), 1));
        // Accepted is not the same as shown: apply() returns true for the messages that hide the
        // preview too.
        EXPECT_TRUE(state.apply(message(s1, 2, QString::fromUtf8(c.text), c.visible, c.listening), 2));
        EXPECT_EQ(state.visible, c.shown) << c.visible << c.listening << c.text;
        EXPECT_EQ(state.listening, c.listening);
        // A hidden state holds no text, even when the message that hid it carried "hi".
        EXPECT_EQ(state.text, c.shown ? QString::fromUtf8(c.text) : QString());
    }
}

TEST(InputPreviewState, NewSessionsStartOnlyWithAVisibleMessageAndRetireTheOldOne)
{
    InputPreviewState state;
    // With no session yet there is nothing to hide, so the message is refused and its session is
    // not adopted.
    EXPECT_FALSE(state.apply(message(s1, 1, QStringLiteral("a"), false), 1));
    EXPECT_TRUE(state.sessionID.isEmpty());

    ASSERT_TRUE(state.apply(message(s1, 5, QStringLiteral("a")), 1));
    EXPECT_FALSE(state.apply(message(s2, 1, QStringLiteral("b"), false), 2));
    EXPECT_EQ(state.sessionID, s1);
    EXPECT_TRUE(state.retired.isEmpty());
    EXPECT_TRUE(state.visible);

    // Sequence numbers count per session: 1 is accepted here although s1 had reached 5.
    EXPECT_TRUE(state.apply(message(s2, 1, QStringLiteral("b")), 3));
    EXPECT_EQ(state.sessionID, s2);
    EXPECT_EQ(state.sequence, 1);
    EXPECT_EQ(state.retired, QStringList { s1 });
    // 6 is above the 5 that s1 reached, so only its retirement can be the reason for the refusal.
    EXPECT_FALSE(state.apply(message(s1, 6, QStringLiteral("late")), 4));
    EXPECT_EQ(state.text, QStringLiteral("b"));
}

TEST(InputPreviewState, RetiredSessionsStayRetired)
{
    InputPreviewState state;
    ASSERT_TRUE(state.apply(message(s1, 1, QStringLiteral("a"), true, true), 1));
    state.retireCurrentSession();
    EXPECT_FALSE(state.visible);
    EXPECT_FALSE(state.listening);
    EXPECT_TRUE(state.text.isEmpty());
    // Retiring clears what is shown but keeps the session and its number in place.
    EXPECT_EQ(state.sessionID, s1);
    EXPECT_EQ(state.sequence, 1);
    EXPECT_FALSE(state.apply(message(s1, 2, QStringLiteral("ab")), 2));
    EXPECT_TRUE(state.apply(message(s2, 1, QStringLiteral("c")), 3));
    EXPECT_TRUE(state.retired.contains(s1));

    InputPreviewState fresh;
    // A state that never had a session must not put an empty ID into the list.
    fresh.retireCurrentSession();
    EXPECT_TRUE(fresh.retired.isEmpty());
}

TEST(InputPreviewState, KeepsTheLast32RetiredSessions)
{
    InputPreviewState state;
    for (int i = 0; i < 40; ++i)
        ASSERT_TRUE(state.apply(message(QString::number(i), 1, QStringLiteral("t")), i));
    // Every new session retires the one before it, so 40 sessions retire 0 to 38. The limit of 32
    // leaves 7 to 38.
    QStringList expected;
    for (int i = 7; i < 39; ++i)
        expected.append(QString::number(i));
    EXPECT_EQ(state.retired, expected);
    EXPECT_EQ(state.sessionID, QStringLiteral("39"));
    // "6" has dropped out of the list and counts as new again. Accepting it retires "39", which
    // pushes out "7", so the next check uses "8", which is still listed.
    EXPECT_TRUE(state.apply(message(QStringLiteral("6"), 1, QStringLiteral("again")), 50));
    EXPECT_FALSE(state.apply(message(QStringLiteral("8"), 2, QStringLiteral("again")), 51));
}

TEST(InputPreviewState, ActivityOnlyWhenTheTextChanges)
{
    InputPreviewState state;
    ASSERT_TRUE(state.apply(message(s1, 1, QStringLiteral("a")), 5));
    // Only the listening flag differs here, which moves lastUpdate but not lastActivity.
    EXPECT_TRUE(state.apply(message(s1, 2, QStringLiteral("a"), true, true), 7));
    EXPECT_EQ(state.lastActivity, 5);
    EXPECT_EQ(state.lastUpdate, 7);
    EXPECT_TRUE(state.apply(message(s1, 3, QStringLiteral("ab")), 8));
    EXPECT_EQ(state.lastActivity, 8);
}

TEST(InputPreviewState, ExpiresTwelveSecondsAfterTheLastAcceptedMessage)
{
    InputPreviewState state;
    ASSERT_TRUE(state.apply(message(s1, 1, QStringLiteral("a"), true, true), 100));
    // The limit itself still counts as visible: 100 + 12 = 112.
    EXPECT_TRUE(state.stillVisible(112));
    // This is more than a query: the call that finds the time expired also clears the state.
    EXPECT_FALSE(state.stillVisible(112.001));
    EXPECT_FALSE(state.visible);
    EXPECT_FALSE(state.listening);
    EXPECT_TRUE(state.text.isEmpty());
    EXPECT_TRUE(state.retired.isEmpty());
    // The session is kept, not retired: it may show again.
    EXPECT_TRUE(state.apply(message(s1, 2, QStringLiteral("b")), 200));
    EXPECT_TRUE(state.stillVisible(200));
}

TEST(HeadlessPreviewOverlay, ExpiresOnTheClockAndRetires)
{
    FakeClock clock;
    HeadlessPreviewOverlay overlay(clock);
    overlay.show(message(s1, 1, QString(), true, true));
    EXPECT_TRUE(overlay.state().visible && overlay.state().listening);
    clock.advance(11'000);
    EXPECT_TRUE(overlay.state().visible);
    // No message arrives in between, so advancing the clock from 11 to 13 seconds has to hide the
    // preview by itself.
    clock.advance(2'000);
    EXPECT_FALSE(overlay.state().visible);
    EXPECT_EQ(clock.activeTimerCount(), 0);

    overlay.show(message(s1, 2, QStringLiteral("x")));
    EXPECT_TRUE(overlay.state().visible);
    overlay.retireAndHide();
    EXPECT_FALSE(overlay.state().visible);
    EXPECT_EQ(overlay.state().retired, QStringList { s1 });
    EXPECT_EQ(clock.activeTimerCount(), 0);
}

} // namespace
