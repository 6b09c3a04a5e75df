// The browser page's secret and what guards it: who is local, how a guess is compared, how guessing is slowed.
#include "net/browsertoken.h"
#include "net/lan/lanpeer.h"
#include "net/lan/tokenattemptlimiter.h"

#include <QHostAddress>
#include <QSet>

#include <gtest/gtest.h>

#include <vector>

// A generated token must pass the same check that refuses the malformed ones below, so generate()
// and isWellFormed() cannot drift apart unnoticed.
TEST(BrowserToken, IsLongRandomAndOfItsAlphabet)
{
    QSet<QString> seen;
    for (int i = 0; i < 200; ++i) {
        const QString token = BrowserToken::generate();
        ASSERT_TRUE(BrowserToken::isWellFormed(token)) << token.toStdString();
        seen.insert(token);
    }
    // With this many random bits a repeat among 200 tokens is practically impossible, so a smaller
    // set means a broken generator rather than bad luck.
    EXPECT_EQ(seen.size(), 200);
    // 26 characters of 32 symbols: 130 bits.
    EXPECT_GE(BrowserToken::length * 5, 128);

    // In order: empty, too short, an upper-case letter, a 0, which is outside the alphabet, and
    // one character too many. The third and fourth have the right length of 26 and fail on their
    // last character alone.
    for (const QString& bad : { QString(), QStringLiteral("abc"), QStringLiteral("k3m9x2p7q4r8s5t6v2w3y4z5aB"),
             QStringLiteral("k3m9x2p7q4r8s5t6v2w3y4z5a0"), QStringLiteral("k3m9x2p7q4r8s5t6v2w3y4z5ab2") })
        EXPECT_FALSE(BrowserToken::isWellFormed(bad)) << bad.toStdString();
}

TEST(BrowserToken, MatchesOnlyTheWholeToken)
{
    const QString token = QStringLiteral("k3m9x2p7q4r8s5t6v2w3y4z5ab");
    struct Case {
        const char* name;
        QString presented;
        QString expected;
        bool matches;
    };
    // The single differences sit at both ends, so a comparison that skips the first or last
    // character is caught. The last case matters most: plain equality would call two empty strings
    // a match and open a server whose token was never set.
    const std::vector<Case> cases {
        { "the token", token, token, true },
        { "one character off at the end", token.first(25) + u'c', token, false },
        { "one character off at the start", u'a' + token.sliced(1), token, false },
        { "a prefix", token.first(20), token, false },
        { "the token and more", token + u'a', token, false },
        { "empty", QString(), token, false },
        { "no token set matches nothing", QString(), QString(), false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BrowserToken::matches(c.presented, c.expected), c.matches);
    }
}

TEST(LanPeer, OnlyLoopbackLinkLocalAndPrivateRangesAreLocal)
{
    struct Case {
        const char* address;
        bool local;
    };
    const std::vector<Case> cases {
        { "127.0.0.1", true },
        { "127.8.9.10", true },
        { "10.1.2.3", true },
        { "172.16.0.1", true },
        { "172.31.255.254", true },
        { "192.168.1.5", true },
        { "169.254.10.20", true },
        { "::1", true },
        { "fe80::1", true },
        { "fd12:3456::1", true },
        { "::ffff:192.168.1.5", true },
        { "172.32.0.1", false },
        { "172.15.255.255", false },
        { "100.64.0.1", false },
        { "8.8.8.8", false },
        { "192.169.0.1", false },
        { "2001:db8::1", false },
        { "::ffff:8.8.8.8", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(LanPeer::isLocal(QHostAddress(QString::fromLatin1(c.address))), c.local);
    }
    EXPECT_FALSE(LanPeer::isLocal(QHostAddress()));
}

TEST(TokenAttemptLimiter, FreeMistakesThenLockoutsThatDoubleUpToAMinute)
{
    TokenAttemptLimiter limiter;
    const QHostAddress phone(QStringLiteral("192.168.1.20"));
    qint64 now = 1'000'000;
    // One mistake short of the limit, so that the first pass of the next loop is the one that
    // locks.
    for (int i = 0; i < TokenAttemptLimiter::freeFailures - 1; ++i) {
        limiter.recordFailure(phone, now);
        EXPECT_EQ(limiter.waitMs(phone, now), 0) << i;
    }
    // Each further mistake, made as soon as it may be, locks the address for twice as long.
    qint64 expected = 1'000;
    // The waits run 1, 2, 4, 8, 16 and 32 seconds; the next doubling would be 64 and is cut to 60,
    // where it stays for the remaining rounds.
    for (int i = 0; i < 10; ++i) {
        limiter.recordFailure(phone, now);
        EXPECT_EQ(limiter.waitMs(phone, now), expected) << i;
        EXPECT_EQ(limiter.waitMs(phone, now + expected - 1), 1);
        // Moves to the very millisecond the lock ends, when a new attempt is already allowed.
        now += expected;
        EXPECT_EQ(limiter.waitMs(phone, now), 0);
        expected = std::min<qint64>(expected * 2, TokenAttemptLimiter::longestLockMs);
    }
    EXPECT_EQ(expected, 60'000);

    // Another address is not held up; the right token clears the count.
    EXPECT_EQ(limiter.waitMs(QHostAddress(QStringLiteral("192.168.1.21")), now), 0);
    // Without the clearing, the next mistake would lock for another minute instead of costing
    // nothing.
    limiter.recordSuccess(phone);
    limiter.recordFailure(phone, now);
    EXPECT_EQ(limiter.waitMs(phone, now), 0);
}

TEST(TokenAttemptLimiter, ForgetsAfterAQuietSpellAndCountsIpv6ByItsNetwork)
{
    TokenAttemptLimiter limiter;
    const QHostAddress phone(QStringLiteral("10.0.0.9"));
    for (int i = 0; i < TokenAttemptLimiter::freeFailures; ++i)
        limiter.recordFailure(phone, 0);
    EXPECT_GT(limiter.waitMs(phone, 0), 0);
    const qint64 later = TokenAttemptLimiter::forgetAfterMs;
    // Exactly forgetAfterMs after the last mistake the old count is gone already, so this one
    // counts as the first and does not lock.
    limiter.recordFailure(phone, later);
    EXPECT_EQ(limiter.waitMs(phone, later), 0);

    // One device holds a whole /64; changing the interface identifier is no way around the count.
    for (int i = 0; i < TokenAttemptLimiter::freeFailures; ++i)
        limiter.recordFailure(QHostAddress(QStringLiteral("fd00:1:2:3::%1").arg(i + 1)), 0);
    // The first four groups, the /64, are those of the failures above, so this never-seen address
    // is locked. The next one differs in the fourth group and is free.
    EXPECT_GT(limiter.waitMs(QHostAddress(QStringLiteral("fd00:1:2:3:ffff::9")), 0), 0);
    EXPECT_EQ(limiter.waitMs(QHostAddress(QStringLiteral("fd00:1:2:4::1")), 0), 0);
}

TEST(TokenAttemptLimiter, KeepsBoundedBookkeepingDroppingTheOldestFirst)
{
    TokenAttemptLimiter limiter;
    const auto address = [](int i) { return QHostAddress(quint32(0x0A000000 + i)); };
    for (int round = 0; round < TokenAttemptLimiter::freeFailures; ++round)
        limiter.recordFailure(address(0), 0);
    // The index serves as the time too, so address(0), which failed at 0, is the oldest entry.
    for (int i = 1; i < 5 * TokenAttemptLimiter::maxAddresses; ++i)
        limiter.recordFailure(address(i), i);
    EXPECT_LE(limiter.trackedAddresses(), TokenAttemptLimiter::maxAddresses);
    // The locked address failed longest ago and made room first.
    EXPECT_EQ(limiter.waitMs(address(0), 1), 0);
    // It already has one failure from the loop above, so the rounds start at 1 to reach the limit
    // exactly.
    const int newest = 5 * TokenAttemptLimiter::maxAddresses - 1;
    for (int round = 1; round < TokenAttemptLimiter::freeFailures; ++round)
        limiter.recordFailure(address(newest), newest);
    EXPECT_GT(limiter.waitMs(address(newest), newest), 0);
}
