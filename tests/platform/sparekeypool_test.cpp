// The bookkeeping of spare keys: which place a code point is moved to, and which presses a rebinding must wait for.
#include "platform/x11/sparekeypool.h"

#include <gtest/gtest.h>

namespace {

using Place = SpareKeyPool::Place;

QList<char32_t> codePoints(const char32_t* text)
{
    QList<char32_t> result;
    for (; *text; ++text)
        result.append(*text);
    return result;
}

// Binds what a stretch needs, as the synthesizer does, and types it; returns the plan it bound by.
SpareKeyPool::Plan typeStretch(SpareKeyPool& pool, const QList<char32_t>& needed, qint64& nowMs)
{
    const SpareKeyPool::Plan plan = pool.plan(needed);
    for (const auto& [place, codePoint] : plan.bindings)
        pool.bind(place, codePoint);
    pool.closeEpoch();
    for (const char32_t codePoint : needed)
        pool.pressed(*pool.placeOf(codePoint), nowMs += 12);
    return plan;
}

TEST(SpareKeyPoolTest, ARebindingNeverWaitsOnTheStretchJustTyped)
{
    // Stretches that share some code points and bring new ones, each up to one place a key: every rebinding takes
    // places whose presses are one stretch older at least, so the barrier started as the stretch began covers them.
    SpareKeyPool pool;
    pool.setKeycodes({ 200, 201, 202, 203 });
    const QList<QList<char32_t>> stretches { codePoints(U"abcd"), codePoints(U"efgh"), codePoints(U"aeij"),
        codePoints(U"klmn"), codePoints(U"k"), codePoints(U"opqr"), codePoints(U"stuv"), codePoints(U"wxyz") };
    qint64 nowMs = 0;
    quint64 closedBefore = 0;
    for (qsizetype i = 0; i < stretches.size(); ++i) {
        SCOPED_TRACE(i);
        const quint64 typedEpoch = pool.unprovenEpoch();
        const SpareKeyPool::Plan plan = typeStretch(pool, stretches.at(i), nowMs);
        EXPECT_LT(plan.lastEpoch, typedEpoch == 0 ? 1 : typedEpoch);
        EXPECT_LE(plan.lastEpoch, closedBefore);
        closedBefore = typedEpoch;
        for (const char32_t codePoint : stretches.at(i))
            EXPECT_EQ(pool.placeOf(codePoint).has_value(), true);
    }
}

TEST(SpareKeyPoolTest, KeepsWhatTheTextStillNeedsAndRefusesWhatDoesNotFit)
{
    SpareKeyPool pool;
    pool.setKeycodes({ 200, 201 });
    for (const auto& [place, codePoint] : pool.plan(codePoints(U"ab")).bindings)
        pool.bind(place, codePoint);
    const Place a = *pool.placeOf(U'a');
    // The two unshifted places first: one key event less.
    EXPECT_FALSE(a.shifted);
    EXPECT_FALSE(pool.placeOf(U'b')->shifted);

    const SpareKeyPool::Plan plan = pool.plan(codePoints(U"acd"));
    ASSERT_EQ(plan.bindings.size(), 2);
    for (const auto& [place, codePoint] : plan.bindings)
        EXPECT_NE(place, a);
    // Four new ones besides a held one do not fit in four places.
    EXPECT_TRUE(pool.plan(codePoints(U"acdef")).bindings.isEmpty());
    EXPECT_TRUE(pool.plan(codePoints(U"ab")).bindings.isEmpty());
}

TEST(SpareKeyPoolTest, TakesProvenUnshiftedPlacesBeforeShiftedOnes)
{
    // The unshifted places were typed last, but once that is proven they cost no wait and no Shift.
    SpareKeyPool pool;
    pool.setKeycodes({ 200, 201 });
    qint64 nowMs = 0;
    typeStretch(pool, codePoints(U"ab"), nowMs);
    typeStretch(pool, codePoints(U"cd"), nowMs);
    typeStretch(pool, codePoints(U"ef"), nowMs);
    ASSERT_FALSE(pool.placeOf(U'e')->shifted);
    EXPECT_TRUE(pool.plan(codePoints(U"gh")).bindings.first().first.shifted);
    pool.provenThrough(pool.closeEpoch());
    for (const auto& [place, codePoint] : pool.plan(codePoints(U"gh")).bindings)
        EXPECT_FALSE(place.shifted);
}

TEST(SpareKeyPoolTest, KeyHoldsTwoCodePointsAndForgetsWhatMovedOrLeftThePool)
{
    SpareKeyPool pool;
    pool.setKeycodes({ 200, 201 });
    pool.bind({ 200, false }, U'é');
    pool.bind({ 200, true }, U'Ł');
    EXPECT_EQ(pool.codePointsOn(200), (std::array<char32_t, 2> { U'é', U'Ł' }));
    // Moving a code point empties its old place.
    pool.bind({ 201, false }, U'é');
    EXPECT_EQ(pool.codePointsOn(200), (std::array<char32_t, 2> { 0, U'Ł' }));
    EXPECT_EQ(pool.placeOf(U'é'), (Place { 201, false }));
    // Another client took keycode 200: what was on it is gone, the rest stays.
    pool.setKeycodes({ 201 });
    EXPECT_FALSE(pool.placeOf(U'Ł'));
    EXPECT_EQ(pool.codePointsOn(200), (std::array<char32_t, 2> { 0, 0 }));
    EXPECT_TRUE(pool.placeOf(U'é'));
    EXPECT_EQ(pool.keyCount(), 1);
}

TEST(SpareKeyPoolTest, EpochsCountOnlyPressesAndAreProvenInOrder)
{
    SpareKeyPool pool;
    pool.setKeycodes({ 200 });
    pool.bind({ 200, false }, U'x');
    EXPECT_EQ(pool.unprovenEpoch(), 0U);
    EXPECT_EQ(pool.closeEpoch(), 0U);

    pool.pressed({ 200, false }, 10);
    const quint64 first = pool.unprovenEpoch();
    EXPECT_NE(first, 0U);
    EXPECT_EQ(pool.closeEpoch(), first);
    EXPECT_EQ(pool.unprovenEpoch(), first);
    pool.pressed({ 200, false }, 20);
    EXPECT_GT(pool.unprovenEpoch(), first);
    EXPECT_EQ(pool.lastPressMs(), 20);
    // The older proof leaves the newer presses unproven.
    pool.provenThrough(first);
    EXPECT_GT(pool.unprovenEpoch(), first);
    pool.provenThrough(pool.closeEpoch());
    EXPECT_EQ(pool.unprovenEpoch(), 0U);
    // Giving the keys back leaves nothing to prove.
    pool.pressed({ 200, false }, 30);
    pool.clear();
    EXPECT_EQ(pool.unprovenEpoch(), 0U);
    EXPECT_TRUE(pool.isEmpty());
}

} // namespace
