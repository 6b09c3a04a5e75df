/*
 * Tests the PackageKit client against a fake daemon over a real private bus, and then the website
 * updater with that client plugged in. The fixture exports the fake but leaves its service name
 * unclaimed until a test calls serve(). A check travels from the client over the bus to the fake,
 * which records the calls and sends signals back, so the tests run the event loop while they wait.
 * Deadlines follow a fake clock instead, which moves when a test advances it.
 */
#include "app/update/websiteupdater.h"
#include "config/appconfig.h"
#include "fakepackagekit.h"
#include "feedserver.h"
#include "platform/dbus/packagekitupdates.h"
#include "platform/fake/fakeclock.h"
#include "support/privatedbusdaemon.h"
#include "support/testsupport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

constexpr uint infoNormal = 5;
constexpr uint infoSecurity = 8;
constexpr uint exitFailed = 2;

const QString updatesCalls
    = QStringLiteral("CreateTransaction|SetHints interactive=false,background=false|GetUpdates 2");
// A full check uses two transactions, one to refresh and one to list, so CreateTransaction and
// SetHints appear twice. This constant is built from updatesCalls and has to stay below it.
const QString refreshCalls
    = QStringLiteral("CreateTransaction|SetHints interactive=false,background=false|RefreshCache false|")
    + updatesCalls;

// A private system bus with the fake PackageKit on it, and the client under test on a connection of its own.
class PackageKitTest : public ::testing::Test {
protected:
    // The two connections have different names, because connectToBus would return the same
    // connection for a repeated name. Client and fake then talk through the bus daemon as separate
    // peers.
    void SetUp() override
    {
        ASSERT_TRUE(daemon.isRunning());
        server
            = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(daemon.address(), QStringLiteral("pk")));
        client = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(daemon.address(), QStringLiteral("pk-client")));
        ASSERT_TRUE(server->isConnected() && client->isConnected());
        fake = std::make_unique<FakePackageKit>(*server);
        ASSERT_TRUE(server->registerObject(
            QStringLiteral("/org/freedesktop/PackageKit"), fake.get(), QDBusConnection::ExportAllSlots));
    }
    void TearDown() override
    {
        // The client under test goes first, while its connection and clock still exist: clock is
        // declared after updates, so leaving this to the destructors would destroy the clock
        // first. The named connections are closed last, after the objects that use them.
        updates.reset();
        fake.reset();
        server.reset();
        client.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("pk"));
        QDBusConnection::disconnectFromBus(QStringLiteral("pk-client"));
    }

    void serve() { ASSERT_TRUE(server->registerService(QStringLiteral("org.freedesktop.PackageKit"))); }

    // Created on first use and then kept, so a test can set the timeout and run the check on the
    // same object.
    PackageKitUpdates& packageKit()
    {
        if (!updates)
            updates = std::make_unique<PackageKitUpdates>(*client, clock, QStringLiteral("tessory"));
        return *updates;
    }

    // Runs one check to its end. The result is empty if no answer came within five seconds, which
    // callers assert against before looking inside.
    std::optional<PackageUpdates::Outcome> check(bool userInitiated = true)
    {
        std::optional<PackageUpdates::Outcome> outcome;
        packageKit().check(userInitiated, [&](const PackageUpdates::Outcome& o) { outcome = o; });
        TestSupport::waitUntil([&] { return outcome.has_value(); }, 5000);
        return outcome;
    }

    PrivateDBusDaemon daemon;
    std::unique_ptr<QDBusConnection> server;
    std::unique_ptr<QDBusConnection> client;
    std::unique_ptr<FakePackageKit> fake;
    std::unique_ptr<PackageKitUpdates> updates;
    FakeClock clock;
};

// One row of the table below. When errorContains is set the outcome must be a failure and newer is
// not looked at; otherwise an empty newer means that the check succeeded and found nothing.
struct PackageKitCase {
    const char* name;
    QList<FakePackageKit::Package> updates;
    FakePackageKit::Ending refreshEnding = {};
    bool refuseRefresh = false;
    FakePackageKit::Ending updatesEnding = {};
    // The newer version found, or the text the failure must contain.
    std::optional<QString> newer;
    const char* errorContains = nullptr;
};

TEST_F(PackageKitTest, RefreshesTheSourcesThenReadsTheUpdatesOfThePackageAlone)
{
    serve();
    // The package name is the part before the first semicolon. Two of these names begin with
    // "tessory" and carry version 9.9.9, so matching by prefix would report 9.9.9 where no update,
    // or 1.4.0-1, is expected.
    const QList<FakePackageKit::Package> others { { infoNormal, QStringLiteral("libc6;2.36-9;amd64;debian") },
        { infoSecurity, QStringLiteral("tessory-dbgsym;9.9.9;amd64;olvane") },
        { infoNormal, QStringLiteral("tessoryx;9.9.9;amd64;olvane") } };
    const QList<FakePackageKit::Package> withOurs
        = others + QList<FakePackageKit::Package> { { infoNormal, QStringLiteral("tessory;1.4.0-1;amd64;olvane") } };
    const QList<PackageKitCase> cases {
        { "a newer package", withOurs, {}, false, {}, QStringLiteral("1.4.0-1") },
        { "only other packages, some with names like ours", others, {}, false, {}, std::nullopt },
        { "no updates at all", {}, {}, false, {}, std::nullopt },
        // Offline or behind a lock: the lists the system has still answer.
        { "the refresh fails", withOurs, { exitFailed, 2, QStringLiteral("no network") }, false, {},
            QStringLiteral("1.4.0-1") },
        { "the refresh is refused by policy", withOurs, {}, true, {}, QStringLiteral("1.4.0-1") },
        { "the list of updates fails", withOurs, {}, false,
            { exitFailed, 26, QStringLiteral("E: Could not get lock /var/lib/dpkg/lock-frontend") }, std::nullopt,
            "软件包管理器未能检查更新：E: Could not get lock" },
    };
    for (const PackageKitCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fake and one client, so the record is cleared and all four settings
        // are assigned again, or a refusal from one case would carry over into the next.
        fake->calls.clear();
        fake->updates = c.updates;
        fake->refreshEnding = c.refreshEnding;
        fake->refuseRefresh = c.refuseRefresh;
        fake->updatesEnding = c.updatesEnding;

        const std::optional<PackageUpdates::Outcome> outcome = check();
        ASSERT_TRUE(outcome);
        // The same calls are expected in all cases: a failed or refused refresh must still be
        // followed by GetUpdates.
        EXPECT_EQ(fake->calls.join(u'|'), refreshCalls);
        if (c.errorContains) {
            ASSERT_TRUE(std::holds_alternative<QString>(*outcome));
            // The expected text is compared as a prefix, which leaves the lock file's path at the
            // end of the daemon's message unchecked.
            EXPECT_TRUE(std::get<QString>(*outcome).startsWith(QString::fromUtf8(c.errorContains)))
                << qPrintable(std::get<QString>(*outcome));
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<PackageUpdates::Answer>(*outcome))
            << qPrintable(std::get<QString>(*outcome));
        EXPECT_EQ(std::get<PackageUpdates::Answer>(*outcome).newerVersion, c.newer);
    }
}

TEST_F(PackageKitTest, AnAutomaticCheckRunsInTheBackground)
{
    serve();
    ASSERT_TRUE(check(false));
    // Both SetHints entries change, so the refresh and the listing must each carry the background
    // hint.
    QStringList expected = refreshCalls.split(u'|');
    expected.replaceInStrings(QStringLiteral("background=false"), QStringLiteral("background=true"));
    EXPECT_EQ(fake->calls, expected);
}

TEST_F(PackageKitTest, NoPackageKitOnTheBusIsSaidPlainly)
{
    // Without serve() the fake's object is exported but nobody owns the service name, so the check
    // has to fail with no call reaching the fake.
    const std::optional<PackageUpdates::Outcome> outcome = check();
    ASSERT_TRUE(outcome && std::holds_alternative<QString>(*outcome));
    EXPECT_TRUE(std::get<QString>(*outcome).contains(QStringLiteral("PackageKit")))
        << qPrintable(std::get<QString>(*outcome));
    EXPECT_TRUE(fake->calls.isEmpty());
}

TEST_F(PackageKitTest, ATransactionThatNeverEndsIsCancelledAtTheDeadline)
{
    serve();
    fake->neverFinish = true;
    packageKit().setTimeoutMs(60000);
    std::optional<PackageUpdates::Outcome> outcome;
    packageKit().check(true, [&](const PackageUpdates::Outcome& o) { outcome = o; });
    // The clock may move only once the refresh is under way; otherwise the deadline could pass
    // before there is a transaction to cancel.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return fake->calls.contains(QStringLiteral("RefreshCache false")); }));
    TestSupport::drainEvents();
    // One millisecond short of the 60000 set above nothing may be reported, and the next
    // millisecond must end the check. The outcome is tested without running the event loop, so it
    // has to be delivered from within advance().
    clock.advance(59999);
    EXPECT_FALSE(outcome);
    clock.advance(1);
    ASSERT_TRUE(outcome && std::holds_alternative<QString>(*outcome));
    EXPECT_TRUE(std::get<QString>(*outcome).contains(QStringLiteral("超时")));
    // Cancel travels over the bus, so it reaches the fake some time after the outcome is known.
    EXPECT_TRUE(TestSupport::waitUntil([&] { return fake->calls.last() == QStringLiteral("Cancel"); }));
}

TEST_F(PackageKitTest, ADaemonThatLeavesTheBusMidwayEndsTheCheckAtOnce)
{
    serve();
    fake->neverFinish = true;
    std::optional<PackageUpdates::Outcome> outcome;
    packageKit().check(true, [&](const PackageUpdates::Outcome& o) { outcome = o; });
    ASSERT_TRUE(TestSupport::waitUntil([&] { return fake->calls.contains(QStringLiteral("RefreshCache false")); }));
    // Only the name is given up; the connection and the transaction object remain. The client
    // therefore has to notice the loss of the name's owner, since no Finished signal will come.
    ASSERT_TRUE(server->unregisterService(QStringLiteral("org.freedesktop.PackageKit")));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return outcome.has_value(); }));
    ASSERT_TRUE(std::holds_alternative<QString>(*outcome));
    EXPECT_TRUE(std::get<QString>(*outcome).contains(QStringLiteral("意外退出")));
    // With the daemon gone there is nothing left to cancel.
    EXPECT_FALSE(fake->calls.contains(QStringLiteral("Cancel")));
}

// A packaged install asks the package manager and never the feed, whose address may be set all the same.
TEST_F(PackageKitTest, APackagedUpdaterAsksThePackageManagerInsteadOfTheFeed)
{
    serve();
    fake->updates = { { infoNormal, QStringLiteral("tessory;1.4.0-1;amd64;olvane") } };
    FeedServer feed;
    QTemporaryDir dir;
    TestSupport::writeFile(dir.filePath(QStringLiteral("defaults.json")),
        QJsonDocument(QJsonObject { { QStringLiteral("updateFeedURL"), feed.url() } }).toJson());
    AppConfig config(dir.filePath(QStringLiteral("config.json")), dir.filePath(QStringLiteral("defaults.json")));
    config.setAutoStartReviewed(false);
    WebsiteUpdater updater(config, clock, QStringLiteral("1.2.3"));
    // With automatic checks off, the results counted below belong to the two checkNow() calls.
    updater.setAutomaticChecks(false);
    updater.setPackageUpdates(std::make_unique<PackageKitUpdates>(*client, clock, QStringLiteral("tessory")));
    QList<UpdateCheckResult> results;
    QObject::connect(&updater, &WebsiteUpdater::checkFinished, [&](const UpdateCheckResult& r) { results << r; });

    updater.checkNow();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !results.isEmpty(); }));
    const UpdateCheckResult& r = results.first();
    EXPECT_EQ(r.source, UpdateCheckResult::Source::PackageManager);
    EXPECT_EQ(r.kind, UpdateCheckResult::Kind::UpdateAvailable);
    EXPECT_EQ(r.newVersion(), QStringLiteral("1.4.0-1"));
    // The feed has no response set but would still count a request, so zero shows that the updater
    // did not turn to it.
    EXPECT_EQ(feed.requests(), 0);

    // An empty list from the package manager must read as up to date, not as a failure or as the
    // version found before.
    fake->updates.clear();
    updater.checkNow();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return results.size() == 2; }));
    EXPECT_EQ(results.last().kind, UpdateCheckResult::Kind::UpToDate);
}

} // namespace
