/*
 * Drives the website updater against a local feed server and a hand-moved clock, so that a day's
 * wait or a timeout passes without real waiting. A fixture writes the feed address into a
 * temporary defaults file, builds the configuration and the updater on it, and collects what
 * checkFinished emits. Checks by hand run from a table of server answers, while the automatic
 * tests move the clock to one millisecond before a deadline and then onto it. Network replies
 * still arrive through the real event loop, so the tests wait for a result or drain events before
 * they count. The announcer and version comparison tests at the end need no server.
 */
#include "app/update/semanticversion.h"
#include "app/update/updateannouncer.h"
#include "app/update/updatefeedfetcher.h"
#include "app/update/websiteupdater.h"
#include "config/appconfig.h"
#include "feedserver.h"
#include "platform/fake/fakeclock.h"
#include "platform/fake/recordingnotificationcenter.h"
#include "support/testsupport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The version each updater here believes it is running; the feed versions in the tests are chosen
// as newer than, equal to or older than this one.
const QString currentVersion = QStringLiteral("1.2.3");

// The version goes in unparsed, so a caller can pass a form such as "v1.2.3" and leave its
// interpretation to the updater. The download page has to be an HTTPS address without user info,
// or the check would fail before the versions mattered.
QByteArray feedBody(const QString& version)
{
    return QJsonDocument(QJsonObject { { QStringLiteral("version"), version },
                             { QStringLiteral("notes"), QStringLiteral("修复了若干问题") },
                             { QStringLiteral("downloadPage"), QStringLiteral("https://tessory.app/download") } })
        .toJson(QJsonDocument::Compact);
}

// An updater on its own configuration files, reading its feed from the given address (a null one: none set).
struct UpdaterFixture {
    // The defaults file has to be on disk before AppConfig is built on its path. The test is for
    // null, not for empty, so only a null address leaves the file out altogether.
    explicit UpdaterFixture(const QString& feedUrl, bool reviewed = true)
    {
        if (!feedUrl.isNull())
            TestSupport::writeFile(dir.filePath(QStringLiteral("defaults.json")),
                QJsonDocument(QJsonObject { { QStringLiteral("updateFeedURL"), feedUrl } }).toJson());
        config = std::make_unique<AppConfig>(configPath(), dir.filePath(QStringLiteral("defaults.json")));
        // This call stores the login startup choice and also marks it as reviewed. The mark is
        // what the updater waits for: without it canCheck() is false and a check by hand gives no
        // result.
        if (reviewed)
            config->setAutoStartReviewed(false);
        updater = std::make_unique<WebsiteUpdater>(*config, clock, currentVersion);
        // Both limits are tied to the cases below: the timeout case advances the clock by exactly
        // 5000 ms, and the oversized bodies are far above 4096 bytes.
        updater->fetcher().setTimeoutMs(5000);
        updater->fetcher().setMaxBodyBytes(4096);
        // The flag is read at the time of the question, so a test can change busy after
        // construction. The lambda holds the fixture's address, so the fixture must stay where it
        // was built.
        updater->setInputIsBusy([this] { return busy; });
        QObject::connect(updater.get(), &WebsiteUpdater::checkFinished,
            [this](const UpdateCheckResult& result) { results.append(result); });
    }
    QString configPath() const { return dir.filePath(QStringLiteral("ParluneMac/config.json")); }

    // Members are destroyed in reverse order: the updater, which is built on the configuration and
    // the clock, goes before both, and the folder with their files goes last.
    QTemporaryDir dir;
    FakeClock clock;
    std::unique_ptr<AppConfig> config;
    std::unique_ptr<WebsiteUpdater> updater;
    QList<UpdateCheckResult> results;
    bool busy = false;
};

using Kind = UpdateCheckResult::Kind;

// One check by hand and its expected outcome. The rows below fill the members by position, so a
// new member in the middle shifts the meaning of each row.
struct CheckCase {
    const char* name;
    QByteArray response; // empty: the server never answers
    bool reviewed = true;
    bool busy = false;
    // Set when the answer never comes: the test then moves the clock over the timeout itself, as
    // real time does not run it out.
    bool advancePastTimeout = false;
    // The feed address is the local server's unless set.
    QString feedUrl = {};
    std::optional<Kind> kind; // none: no result at all
    const char* errorContains = "";
    // Requests the server must have seen by the end. Zero means that the check was turned down
    // before anything went out, which a failed result alone would not prove.
    int requests = 1;
};

class UpdaterCheckTest : public ::testing::TestWithParam<CheckCase> { };

// Runs one check by hand from the request to the result. A row without a kind expects silence, and
// any other row expects exactly one result marked as asked for by the user.
TEST_P(UpdaterCheckTest, ReportsWhatTheFeedSays)
{
    const CheckCase& c = GetParam();
    FeedServer server;
    server.setResponse(c.response);
    UpdaterFixture f(c.feedUrl.isEmpty() ? server.url() : c.feedUrl, c.reviewed);
    f.busy = c.busy;
    // With automatic checks off, each request and result counted below comes from checkNow().
    f.updater->setAutomaticChecks(false);

    f.updater->checkNow();
    if (c.advancePastTimeout) {
        // The request must have reached the server before time moves, so that the timeout strikes
        // a check in flight. No result may exist at that point, or the failure would not be the
        // timeout's.
        ASSERT_TRUE(TestSupport::waitUntil([&] { return server.requests() > 0; }));
        EXPECT_TRUE(f.results.isEmpty());
        f.clock.advance(5000);
    }
    if (c.kind) {
        ASSERT_TRUE(TestSupport::waitUntil([&] { return !f.results.isEmpty(); }));
    }
    // Lets a surplus request or a second result arrive before the counting; stopping at the first
    // result would miss it.
    TestSupport::drainEvents();

    EXPECT_EQ(server.requests(), c.requests);
    // Whether a check can be made depends on the review alone here: it stays true after a failure
    // and while the user is busy.
    EXPECT_EQ(f.updater->canCheck(), c.reviewed);
    if (!c.kind) {
        EXPECT_TRUE(f.results.isEmpty());
        EXPECT_FALSE(f.updater->isStarted());
        return;
    }
    ASSERT_EQ(f.results.size(), 1);
    const UpdateCheckResult& r = f.results.first();
    EXPECT_EQ(r.kind, *c.kind);
    EXPECT_TRUE(r.userInitiated);
    EXPECT_TRUE(r.error.contains(QString::fromUtf8(c.errorContains))) << qPrintable(r.error);
    // Just one row expects an update, so its version and page can be written out here.
    if (r.kind == Kind::UpdateAvailable) {
        EXPECT_EQ(r.feed->version, QStringLiteral("1.10.0"));
        EXPECT_EQ(r.feed->downloadPage, QUrl(QStringLiteral("https://tessory.app/download")));
    }
    // Only the refusal while busy has a code of its own among these rows. Timeouts, HTTP errors
    // and bad feeds are told apart by their text and leave the code at 0.
    EXPECT_EQ(r.errorCode, c.busy ? UpdateCheckResult::refusedWhileBusy : 0);
}

// The plain oversized body is 65536 spaces before a valid feed, against a limit of 4096 bytes. The
// compressed one is 1 MiB of spaces: qCompress puts a four-byte length before the zlib stream, and
// HTTP's deflate wants the stream alone, so mid(4) drops those bytes and Content-Length is smaller
// by 4. This row fails only if the limit is applied to inflated data. Row names become test names,
// so they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Updater, UpdaterCheckTest,
    ::testing::Values(
        // 1.10.0 is newer than 1.2.3 only when compared as numbers.
        CheckCase { "newer", FeedServer::ok(feedBody(QStringLiteral("1.10.0"))), true, false, false, {},
            Kind::UpdateAvailable },
        CheckCase {
            "same", FeedServer::ok(feedBody(QStringLiteral("v1.2.3"))), true, false, false, {}, Kind::UpToDate },
        CheckCase { "prerelease_of_current", FeedServer::ok(feedBody(QStringLiteral("1.2.3-rc.1"))), true, false, false,
            {}, Kind::UpToDate },
        CheckCase { "malformed_json", FeedServer::ok("{\"version\": \"2.0.0\","), true, false, false, {}, Kind::Failed,
            "JSON" },
        CheckCase {
            "no_version", FeedServer::ok("{\"notes\": \"x\"}"), true, false, false, {}, Kind::Failed, "版本号" },
        CheckCase { "download_page_not_https",
            FeedServer::ok("{\"version\":\"2.0.0\",\"downloadPage\":\"javascript:alert(1)\"}"), true, false, false, {},
            Kind::Failed, "HTTPS" },
        CheckCase { "oversized_body", FeedServer::ok(QByteArray(64 * 1024, ' ') + feedBody("2.0.0")), true, false,
            false, {}, Kind::Failed, "过大" },
        // Small on the wire, far over the limit once inflated.
        CheckCase { "compressed_oversized_body",
            "HTTP/1.1 200 OK\r\nContent-Encoding: deflate\r\nContent-Length: "
                + QByteArray::number(qCompress(QByteArray(1 << 20, ' ')).size() - 4) + "\r\nConnection: close\r\n\r\n"
                + qCompress(QByteArray(1 << 20, ' ')).mid(4),
            true, false, false, {}, Kind::Failed, "过大" },
        CheckCase { "http_error", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", true,
            false, false, {}, Kind::Failed, "404" },
        CheckCase { "timeout", {}, true, false, true, {}, Kind::Failed, "超时" },
        CheckCase { "redirect_to_plain_http", FeedServer::redirect(QStringLiteral("http://updates.invalid/feed.json")),
            true, false, false, {}, Kind::Failed, "重定向" },
        CheckCase { "plain_http_feed_elsewhere", {}, true, false, false,
            QStringLiteral("http://updates.invalid/feed.json"), Kind::Failed, "HTTPS", 0 },
        // The part before "@" is a user name: the request would go to example.org.
        CheckCase { "feed_address_with_user_info", {}, true, false, false,
            QStringLiteral("https://tessory.app@example.org/feed.json"), Kind::Failed, "用户名或密码", 0 },
        CheckCase { "download_page_with_user_info",
            FeedServer::ok(R"({"version":"2.0.0","downloadPage":"https://tessory.app:x@example.org/download"})"), true,
            false, false, {}, Kind::Failed, "用户名或密码" },
        CheckCase { "busy", FeedServer::ok(feedBody("2.0.0")), true, true, false, {}, Kind::Failed,
            "正在输入或设置，请完成后再检查更新。", 0 },
        CheckCase {
            "before_setup_reviewed", FeedServer::ok(feedBody("2.0.0")), false, false, false, {}, std::nullopt, "", 0 }),
    [](const auto& info) { return std::string(info.param.name); });

// Follows one updater through a busy start, its first look, the next one a day later, and being
// switched off. The request count carries on from step to step, so the order of the steps matters.
TEST(UpdaterAutomatic, ChecksAtMostOnceADayAndNeverWhileBusy)
{
    FeedServer server;
    server.setResponse(FeedServer::ok(feedBody(currentVersion)));
    UpdaterFixture f(server.url());
    f.busy = true;
    f.updater->start();
    f.updater->phoneConnected();
    // Being busy does not take away the ability to check; it only turns down or delays a check
    // when one is due.
    EXPECT_TRUE(f.updater->canCheck());

    // Never looked before and a phone is paired: due at once, but the user is busy, so it waits.
    f.clock.advance(0);
    TestSupport::drainEvents();
    EXPECT_EQ(server.requests(), 0);

    f.busy = false;
    // The postponed look is tried again after this delay, without a new phone connection or a
    // restart.
    f.clock.advance(WebsiteUpdater::busyRetryMs);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return f.results.size() == 1; }));
    EXPECT_FALSE(f.results.first().userInitiated);
    // The time of the look is stored as wall clock time. The fake clock has not moved since the
    // retry, so the two values are equal, and the day below counts from here.
    EXPECT_EQ(f.config->lastUpdateCheckMs(), f.clock.wallMs());

    // One millisecond short of the interval there is still only the first request; the next single
    // millisecond brings the second.
    f.clock.advance(WebsiteUpdater::automaticIntervalMs - 1);
    TestSupport::drainEvents();
    EXPECT_EQ(server.requests(), 1);
    f.clock.advance(1);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return f.results.size() == 2; }));

    // Switched off: the next day passes without a look.
    f.updater->setAutomaticChecks(false);
    // Two intervals, so that a look that was merely late would show up as well.
    f.clock.advance(2 * WebsiteUpdater::automaticIntervalMs);
    TestSupport::drainEvents();
    EXPECT_EQ(server.requests(), 2);
}

// The very first automatic look never comes between the user and the first pairing code: it waits for a phone, or
// for a day, also across restarts.
TEST(UpdaterAutomatic, TheFirstLookWaitsForAPhoneOrADay)
{
    // Taken from the updater, so the table follows if the interval changes.
    constexpr qint64 day = WebsiteUpdater::automaticIntervalMs;
    struct Case {
        const char* name;
        // Time passed before a restart (none: no restart), then before the phone connects (none: it never does).
        std::optional<qint64> restartAfter;
        std::optional<qint64> phoneAfter;
        // When the look happens, from the first start.
        qint64 lookAt;
    };
    // The phone's delay counts from the restart if there is one: half a day and then 1000 ms put
    // the look at day / 2 + 1000. In the third row the wait is not begun again by the restart, so
    // the look comes at one day and not at a day and a half.
    for (const Case& c : { Case { "a phone after an hour", std::nullopt, 3600 * 1000, 3600 * 1000 },
             Case { "no phone: a day", std::nullopt, std::nullopt, day },
             Case { "restarted after half a day, no phone: still a day", day / 2, std::nullopt, day },
             Case { "restarted, then a phone", day / 2, 1000, day / 2 + 1000 } }) {
        SCOPED_TRACE(c.name);
        FeedServer server;
        server.setResponse(FeedServer::ok(feedBody(QStringLiteral("9.0.0"))));
        UpdaterFixture f(server.url());
        f.updater->start();
        qint64 elapsed = 0;
        // Keeps the total since the first start, which the clock's own reading does not give
        // directly, and lets requests go out before the caller counts them.
        const auto pass = [&](qint64 ms) {
            f.clock.advance(ms);
            elapsed += ms;
            TestSupport::drainEvents();
        };
        if (c.restartAfter) {
            pass(*c.restartAfter);
            // A restart is a new updater on the same configuration and clock. What it knows of the
            // first start can therefore have come only from the configuration.
            f.updater = std::make_unique<WebsiteUpdater>(*f.config, f.clock, currentVersion);
            // The fixture's connection belonged to the replaced updater and went with it; without
            // a new one the results would stay empty. It has to be in place before start().
            QObject::connect(f.updater.get(), &WebsiteUpdater::checkFinished,
                [&](const UpdateCheckResult& result) { f.results.append(result); });
            f.updater->start();
        }
        if (c.phoneAfter) {
            // Stops one millisecond before the phone connects, to show that the time passed so far
            // has not set off a look.
            pass(*c.phoneAfter - 1);
            EXPECT_EQ(server.requests(), 0);
            pass(1);
            f.updater->phoneConnected();
            // Moves no time, but runs what the phone's connection has made due at this moment.
            f.clock.advance(0);
        } else {
            // The rest of the day less one millisecond. After a restart at half a day this is day
            // - day / 2 - 1, and the step after it lands exactly on the day.
            pass(c.lookAt - elapsed - 1);
            EXPECT_EQ(server.requests(), 0);
            pass(1);
        }
        // Checks the table against itself: the steps taken must add up to the moment the row
        // names.
        EXPECT_EQ(elapsed, c.lookAt);
        ASSERT_TRUE(TestSupport::waitUntil([&] { return f.results.size() == 1; }));
        EXPECT_EQ(f.results.first().kind, Kind::UpdateAvailable);
        EXPECT_EQ(server.requests(), 1);
    }
}

// A missing address is silent for automatic checks and a reported failure for a check by hand.
TEST(UpdaterAutomatic, WithoutAFeedAddressNothingIsAskedAndACheckByHandSaysWhy)
{
    UpdaterFixture f(QString {});
    EXPECT_TRUE(f.config->updateFeedURL().isEmpty());
    f.updater->start();
    f.updater->phoneConnected();
    f.clock.advance(2 * WebsiteUpdater::automaticIntervalMs);
    TestSupport::drainEvents();
    EXPECT_TRUE(f.results.isEmpty());
    // Zero is the value for never having looked. A look that could not be made must not be stored
    // as one.
    EXPECT_EQ(f.config->lastUpdateCheckMs(), 0);

    f.updater->checkNow();
    // The result is there as soon as checkNow() returns, as no network is involved; hence no
    // waiting here.
    ASSERT_EQ(f.results.size(), 1);
    EXPECT_EQ(f.results.first().kind, Kind::Failed);
    EXPECT_EQ(f.results.first().errorCode, UpdateCheckResult::noUpdateSource);
    EXPECT_EQ(f.results.first().error, WebsiteUpdater::noSourceText());
    EXPECT_TRUE(f.updater->canCheck());
}

// The updater is left unreviewed and never starts, so the preference must be stored by the setter
// itself and not by a later start.
TEST(UpdaterAutomatic, PreferencePersistsAndIsStoredBeforeTheUpdaterStarts)
{
    for (const bool value : { false, true }) {
        UpdaterFixture f(QStringLiteral("https://tessory.app/updates/linux.json"), false);
        QSignalSpy changed(f.updater.get(), &WebsiteUpdater::automaticChecksChanged);
        // Setting the opposite first makes the second call a real change. Automatic checks are on
        // by default and setting the same value emits nothing: ending on false gives one signal,
        // ending on true gives two.
        f.updater->setAutomaticChecks(!value);
        f.updater->setAutomaticChecks(value);
        EXPECT_FALSE(f.updater->isStarted());
        EXPECT_EQ(changed.count(), value ? 2 : 1);

        // A second configuration on the same files shows that the value reached the disk and is
        // not just remembered by the first.
        AppConfig reread(f.configPath(), f.dir.filePath(QStringLiteral("defaults.json")));
        EXPECT_EQ(reread.automaticUpdateChecks(), value);
        WebsiteUpdater again(reread, f.clock, currentVersion);
        EXPECT_EQ(again.automaticChecks(), value);
    }
}

// A result the user asked for is shown at once; an automatic one never opens a window by itself: a notification
// tells of a newer version, once per version, and clicking it shows the result.
TEST(UpdateAnnouncer, AutomaticResultsBecomeANotificationThatOpensThem)
{
    using Source = UpdateCheckResult::Source;
    // Puts the version where its source keeps it: in packageVersion for a package manager, in the
    // feed otherwise. Without a version the feed stays unset, as after a failed check.
    const auto result = [](bool user, Kind kind, const QString& version = {}, Source source = Source::Feed) {
        UpdateCheckResult r;
        r.userInitiated = user;
        r.kind = kind;
        r.source = source;
        r.currentVersion = currentVersion;
        if (source == Source::PackageManager) {
            r.packageVersion = version;
        } else if (!version.isEmpty()) {
            r.feed = UpdateFeed();
            r.feed->version = version;
        }
        return r;
    };
    struct Case {
        const char* name;
        bool windows;
        QList<UpdateCheckResult> results;
        // Versions shown at once, and the bodies of the notifications posted (with an action when windows exist).
        QStringList shown;
        QStringList bodies;
        // What a click on the last notification shows.
        QString shownOnClick;
    };
    // Two automatic results for 2.0.0 give one notification, while 2.0.0-1 and 2.1.0-1 give two,
    // and a click then shows the later one. With windows off even a result the user asked for is
    // not shown, and the text leaves out the invitation to click.
    const QList<Case> cases {
        { "checks by hand show every result", true,
            { result(true, Kind::UpToDate, "1.2.3"), result(true, Kind::Failed),
                result(true, Kind::UpdateAvailable, "2.0.0") },
            { "1.2.3", "", "2.0.0" }, {}, {} },
        { "automatic checks that find nothing stay quiet", true,
            { result(false, Kind::UpToDate, "1.2.3"), result(false, Kind::Failed) }, {}, {}, {} },
        { "a newer version is told once and shown on a click", true,
            { result(false, Kind::UpdateAvailable, "2.0.0"), result(false, Kind::UpdateAvailable, "2.0.0") }, {},
            { "Tessory 2.0.0 已发布。点击查看。" }, "2.0.0" },
        { "the package manager's version", true,
            { result(false, Kind::UpdateAvailable, "2.0.0-1", Source::PackageManager),
                result(false, Kind::UpdateAvailable, "2.1.0-1", Source::PackageManager) },
            {},
            { "Tessory 2.0.0-1 可以通过软件包管理器安装。点击查看。",
                "Tessory 2.1.0-1 可以通过软件包管理器安装。点击查看。" },
            "2.1.0-1" },
        { "without windows the notification only tells", false,
            { result(true, Kind::UpToDate, "1.2.3"), result(false, Kind::UpdateAvailable, "2.0.0") }, {},
            { "Tessory 2.0.0 已发布。" }, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // This updater is never started and asks nothing of the network; it serves only as the
        // sender of the signal.
        UpdaterFixture f(QStringLiteral("https://tessory.app/updates/linux.json"));
        RecordingNotificationCenter notifications;
        UpdateAnnouncer announcer(*f.updater, notifications, c.windows);
        QStringList shown;
        QObject::connect(
            &announcer, &UpdateAnnouncer::showResult, [&](const UpdateCheckResult& r) { shown << r.newVersion(); });
        // Emitting the signal directly gives the announcer exactly these results in this order,
        // with no check behind them.
        for (const UpdateCheckResult& r : c.results)
            Q_EMIT f.updater->checkFinished(r);
        EXPECT_EQ(shown, c.shown);
        QStringList bodies;
        for (const auto& posted : notifications.posted) {
            bodies << posted.body;
            EXPECT_EQ(posted.title, QStringLiteral("发现新版本"));
            EXPECT_EQ(posted.userInfo.value(QStringLiteral("action")),
                c.windows ? UpdateAnnouncer::notificationAction : QString());
        }
        EXPECT_EQ(bodies, c.bodies);
        // Forgets what was shown at once, so that the comparison below sees the click alone.
        shown.clear();
        announcer.notificationClicked();
        // A row that names no version expects no signal at all from the click, not a signal
        // without a version.
        EXPECT_EQ(shown, c.shownOnClick.isEmpty() ? QStringList() : QStringList { c.shownOnClick });
    }
}

// Each pair is checked in both directions, since a comparison that said yes both ways would pass
// the first check alone.
TEST(UpdaterVersion, ComparesSemantically)
{
    struct Case {
        const char* lower;
        const char* higher;
    };
    // The pairs cover numeric order (2 before 10), a prerelease before its release, a shorter
    // prerelease before a longer one that begins the same, and a numeric identifier before a
    // textual one. The last pair also shows that a leading "v" is accepted and has no weight.
    for (const Case& c : { Case { "1.2.3", "1.10.0" }, Case { "1.9.9", "2.0.0" }, Case { "1.0.0-rc.1", "1.0.0" },
             Case { "1.0.0-alpha", "1.0.0-alpha.1" }, Case { "1.0.0-alpha.2", "1.0.0-alpha.10" },
             Case { "1.0.0-9", "1.0.0-alpha" }, Case { "0.9.0", "v0.10.0" } }) {
        const auto lower = SemanticVersion::parse(QString::fromLatin1(c.lower));
        const auto higher = SemanticVersion::parse(QString::fromLatin1(c.higher));
        // Both must have parsed before they are dereferenced below.
        ASSERT_TRUE(lower && higher) << c.lower << " " << c.higher;
        EXPECT_TRUE(*lower < *higher) << c.lower << " < " << c.higher;
        EXPECT_FALSE(*higher < *lower) << c.higher << " < " << c.lower;
    }
    // Build metadata takes no part in the comparison, so a rebuild of the same version is not an
    // update.
    EXPECT_TRUE(*SemanticVersion::parse(QStringLiteral("1.2.3+build.7")) == *SemanticVersion::parse("1.2.3"));
    // Refused are too few or too many numbers, a leading zero in a number or in a numeric
    // prerelease identifier, a dash with nothing after it, and letters in place of a number.
    for (const char* bad : { "", "1.2", "1.2.3.4", "01.2.3", "1.2.3-", "1.2.x", "1.2.3-01" })
        EXPECT_FALSE(SemanticVersion::parse(QString::fromLatin1(bad))) << bad;
}

} // namespace
