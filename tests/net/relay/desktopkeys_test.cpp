// The single-process relay's desktop keys: bindings, their limit and expiry, and the state file.
#include "desktopkeys.h"
#include "support/testsupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// 64 lowercase hex digits, the length of a SHA-256 in hex. The two values differ, so the tests can
// tell which one was kept.
const QByteArray hashA(64, 'a');
const QByteArray hashB(64, 'b');
// 86,400,000 ms. The ll suffix keeps the arithmetic in 64 bits: 90 days are 7,776,000,000 ms, too
// many for a 32-bit int.
constexpr qint64 day = 24ll * 3600 * 1000;

struct Fixture {
    QTemporaryDir dir;
    qint64 clock = 1'000 * day;
    DesktopKeys::Options options(int maxBindings = 100)
    {
        DesktopKeys::Options result;
        result.statePath = dir.filePath(QStringLiteral("state.json"));
        result.keepMs = 90 * day;
        result.maxBindings = maxBindings;
        // Reads the fixture's clock at each call, so moving it also affects a DesktopKeys that
        // already exists. The fixture must outlive every object built from these options.
        result.now = [this] { return clock; };
        return result;
    }
};

TEST(DesktopKeys, TheFirstKeyBindsAndABindingOutlivesTheProcessUntilItIsUnusedTooLong)
{
    Fixture fixture;
    {
        DesktopKeys keys(fixture.options());
        QString error;
        // There is no state file yet, and loading still succeeds.
        ASSERT_TRUE(keys.load(&error)) << qPrintable(error);
        EXPECT_EQ(keys.bind(QStringLiteral("pc_1"), hashA), DesktopKeys::Bind::Bound);
        // Known says only that the id has a binding, not that the hash matches. The first hash
        // stays, so a caller has to compare it with binding().
        EXPECT_EQ(keys.bind(QStringLiteral("pc_1"), hashB), DesktopKeys::Bind::Known);
        EXPECT_EQ(keys.binding(QStringLiteral("pc_1")), hashA);
        EXPECT_EQ(keys.bind(QStringLiteral("pc_2"), hashB), DesktopKeys::Bind::Bound);
    }
    // Day 60: both bindings are within the 90 days they are kept.
    fixture.clock += 60 * day;
    {
        DesktopKeys keys(fixture.options());
        QString error;
        ASSERT_TRUE(keys.load(&error));
        EXPECT_EQ(keys.binding(QStringLiteral("pc_1")), hashA);
        // Used now: pc_1 is kept another 90 days, pc_2 is not.
        keys.bind(QStringLiteral("pc_1"), hashA);
    }
    // Day 100: pc_1 was last used 40 days ago and stays, while pc_2 has been unused for 100 days
    // and is gone.
    fixture.clock += 40 * day;
    DesktopKeys keys(fixture.options());
    QString error;
    ASSERT_TRUE(keys.load(&error));
    EXPECT_EQ(keys.binding(QStringLiteral("pc_1")), hashA);
    EXPECT_TRUE(keys.binding(QStringLiteral("pc_2")).isEmpty());
}

TEST(DesktopKeys, AFullTableRefusesNewBindingsUntilOldOnesExpire)
{
    Fixture fixture;
    DesktopKeys keys(fixture.options(2));
    EXPECT_EQ(keys.bind(QStringLiteral("pc_1"), hashA), DesktopKeys::Bind::Bound);
    EXPECT_EQ(keys.bind(QStringLiteral("pc_2"), hashA), DesktopKeys::Bind::Bound);
    EXPECT_EQ(keys.bind(QStringLiteral("pc_3"), hashA), DesktopKeys::Bind::Full);
    // The limit applies to new ids only; one that is already bound is still recognised in a full
    // table.
    EXPECT_EQ(keys.bind(QStringLiteral("pc_1"), hashA), DesktopKeys::Bind::Known);
    // Both old bindings pass 90 days, so binding pc_3 clears them and leaves a single entry.
    fixture.clock += 91 * day;
    EXPECT_EQ(keys.bind(QStringLiteral("pc_3"), hashA), DesktopKeys::Bind::Bound);
    EXPECT_EQ(keys.size(), 1);
}

TEST(DesktopKeys, AStateFileThatIsNotOursIsRefusedWithItsReason)
{
    // The first three cases fail on the file as a whole, the last two on one entry: a hash that is
    // too short, then a missing lastUsed. Entries are counted from 1.
    const struct {
        const char* contents;
        const char* reason;
    } cases[] = {
        { "not json", "not a relay state file" },
        { R"({"version":2,"desktopKeys":{}})", "not a relay state file" },
        { R"({"version":1,"desktopKeys":[]})", "not a relay state file" },
        { R"({"version":1,"desktopKeys":{"pc_1":{"sha256":"ABC","lastUsed":1}}})", "entry 1 is damaged" },
        { R"({"version":1,"desktopKeys":{"pc_1":{"sha256":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"}}})",
            "entry 1 is damaged" },
    };
    for (const auto& c : cases) {
        Fixture fixture;
        ASSERT_TRUE(TestSupport::writeFile(fixture.dir.filePath(QStringLiteral("state.json")), c.contents));
        DesktopKeys keys(fixture.options());
        QString error;
        EXPECT_FALSE(keys.load(&error)) << c.contents;
        // Only the end is compared, since the message may begin with other text.
        EXPECT_TRUE(error.endsWith(QLatin1String(c.reason))) << qPrintable(error);
    }
}

} // namespace
