/*
 * Checks how AppConfig reads and writes its two files: the user's configuration, and a separate
 * defaults file that holds the relay address and this device's id. The tests put a file in place,
 * open an AppConfig on it, change something, and then look at the disk or open a second AppConfig
 * to see what lasted. Reading creates no configuration file; the first change does, and whatever
 * unusable thing lay there is then moved aside under a ".broken-" name. One table of file kinds
 * serves both files, so they are held to the same rules.
 */
#include "config/appconfig.h"
#include "config/settingsfile.h"
#include "support/testsupport.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <future>
#include <sys/stat.h>

using TestSupport::readFile;
using TestSupport::writeFile;

namespace {

// Each test has its own temporary folder, so nothing is carried from one test to another. The two
// paths are in different folders, and the configuration's folder does not exist until a test or a
// write makes it.
class AppConfigTest : public ::testing::Test {
protected:
    QString configPath() const { return dir.filePath(QStringLiteral("ParluneMac/config.json")); }
    QString defaultsPath() const { return dir.filePath(QStringLiteral("defaults.json")); }
    // Each call builds a new AppConfig from the files alone, which is what a restart of the
    // program amounts to.
    std::unique_ptr<AppConfig> open() { return std::make_unique<AppConfig>(configPath(), defaultsPath()); }
    // Reads the disk without going through AppConfig. A missing or unparsable file gives an empty
    // object, so a check that a member is absent says something only once the file is known to
    // have been written.
    QJsonObject fileObject() const { return QJsonDocument::fromJson(readFile(configPath())).object(); }

    QTemporaryDir dir;
};

TEST_F(AppConfigTest, WithoutAFileUsesDefaultsAndWritesOnlyOnChange)
{
    // Makes the folder alone, so that the file's absence below is due to AppConfig not writing it
    // and not to a missing folder.
    QDir().mkpath(dir.filePath(QStringLiteral("ParluneMac")));
    auto config = open();
    // The relay is off when there is no file, whereas DiskModel turns it on for a file that lacks
    // the member.
    EXPECT_FALSE(config->cloudEnabled());
    EXPECT_TRUE(config->autoStart());
    EXPECT_EQ(config->serverMode(), ServerMode::Production);
    EXPECT_EQ(config->serverURL(), AppConfig::defaultProductionRelayURL);
    EXPECT_FALSE(QFile::exists(configPath()));

    config->setCloudEnabled(true);
    const QJsonObject written = fileObject();
    // The five members that are written in any case: autoStart, cloudEnabled,
    // didAcknowledgeTrayReminder, hasReviewedLoginStartup and serverMode. The optional ones are
    // left out until they are set.
    EXPECT_EQ(written.size(), 5);
    EXPECT_EQ(written.value(QStringLiteral("cloudEnabled")), QJsonValue(true));
    EXPECT_EQ(open()->snapshot(), config->snapshot());
}

TEST_F(AppConfigTest, AnUnwritableDefaultsFileKeepsTheDeviceIdForTheRun)
{
    // A plain file where the path below needs a folder: creating the folder fails for every user,
    // root included, which taking away permissions would not achieve.
    ASSERT_TRUE(writeFile(dir.filePath(QStringLiteral("file")), "x"));
    AppConfig config(configPath(), dir.filePath(QStringLiteral("file/Tessory/defaults.json")));
    const QString id = config.stableRelayDeviceId();
    EXPECT_TRUE(id.startsWith(QStringLiteral("pc_mac_")));
    // The second call must not make up another id just because the first could not be stored.
    EXPECT_EQ(config.stableRelayDeviceId(), id);
}

// The first-run sheet used to come back over a file with one wrong member, and completing it wrote the defaults
// over everything else the user had chosen.
TEST_F(AppConfigTest, AWronglyTypedMemberCostsOnlyItselfAndUnknownMembersSurviveAWrite)
{
    // typeKeys has the wrong type and fromANewerVersion is unknown. DiskModel::decode would refuse
    // this text as a whole, so AppConfig has to get past the one bad member by itself.
    ASSERT_TRUE(writeFile(configPath(),
        R"({"serverMode":"local","autoStart":false,"selectedIPs":["10.0.0.2"],"cloudEnabled":true,)"
        R"("didAcknowledgeTrayReminder":true,"hasReviewedLoginStartup":true,"typeKeys":"yes","fromANewerVersion":7})"));
    auto config = open();
    EXPECT_TRUE(config->hasReviewedLoginStartup());
    EXPECT_EQ(config->serverMode(), ServerMode::Local);
    EXPECT_FALSE(config->typeKeys());
    // A single wrong member does not count as a problem of the file, so nothing is reported and,
    // further down, nothing is moved aside.
    EXPECT_TRUE(config->fileProblems().isEmpty());

    // Any setter would do: the point is that a write caused by one member carries the others
    // along.
    config->setAutoStartReviewed(true);
    const QJsonObject written = fileObject();
    EXPECT_EQ(written.value(QStringLiteral("serverMode")), QJsonValue(QStringLiteral("local")));
    EXPECT_EQ(written.value(QStringLiteral("selectedIPs")), QJsonValue(QJsonArray { QStringLiteral("10.0.0.2") }));
    EXPECT_EQ(written.value(QStringLiteral("didAcknowledgeTrayReminder")), QJsonValue(true));
    EXPECT_EQ(written.value(QStringLiteral("fromANewerVersion")), QJsonValue(7));
    // The unusable value is dropped by the write. The member reads as absent, and absent optional
    // members are not written.
    EXPECT_FALSE(written.contains(QStringLiteral("typeKeys")));
    EXPECT_TRUE(QDir(dir.filePath(QStringLiteral("ParluneMac")))
                    .entryList({ QStringLiteral("config.json.broken-*") }, QDir::AllEntries | QDir::System)
                    .isEmpty());
}

// What lies where a settings file should be: only a regular file of a sane size is read. Anything else leaves the
// defaults for the run, is named, and is kept beside the file the first change writes.
struct FileKind {
    const char* name;
    // Puts something at the path; false when this machine cannot.
    std::function<bool(const QString& path)> make;
    // Whether the content may be read. A link is judged by what it leads to, so a link to a
    // regular file counts as usable.
    bool usable;
};

// Used for the configuration and for the defaults file alike. The usable texts are configurations,
// so as a defaults file they are readable but hold no device id.
const FileKind fileKinds[] = {
    { "regular file",
        [](const QString& path) {
            // Local differs from the built-in Production, so the mode shows whether the file was
            // really read. The relay is off so that switching it on later is a change.
            return writeFile(path, R"({"serverMode":"local","autoStart":false,"cloudEnabled":false})");
        },
        true },
    { "link to a regular file",
        [](const QString& path) {
            return writeFile(path + QStringLiteral(".real"),
                       R"({"serverMode":"local","autoStart":false,"cloudEnabled":false})")
                && QFile::link(path + QStringLiteral(".real"), path);
        },
        true },
    { "FIFO", [](const QString& path) { return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0; }, false },
    { "link to /dev/zero", [](const QString& path) { return QFile::link(QStringLiteral("/dev/zero"), path); }, false },
    { "folder", [](const QString& path) { return QDir().mkpath(path); }, false },
    { "larger than the limit",
        [](const QString& path) {
            // Valid JSON apart from its size, and again with the local mode: a reader that ignored
            // the limit would give itself away by reporting Local.
            QByteArray huge = R"({"serverMode":"local","autoStart":false,"x":")";
            // The filler alone is as long as the limit, so the text around it takes the file over
            // it.
            huge += QByteArray(SettingsFile::sizeLimit, 'a') + R"("})";
            return writeFile(path, huge);
        },
        false },
    { "not JSON", [](const QString& path) { return writeFile(path, "serverMode=local"); }, false },
};

TEST_F(AppConfigTest, OnlyARegularFileOfASaneSizeIsRead)
{
    for (const FileKind& kind : fileKinds) {
        SCOPED_TRACE(kind.name);
        // Clears away what the previous kind left, the set-aside files included, as these are
        // counted below.
        QDir(dir.filePath(QStringLiteral("ParluneMac"))).removeRecursively();
        QDir().mkpath(dir.filePath(QStringLiteral("ParluneMac")));
        ASSERT_TRUE(kind.make(configPath()));
        const QFileInfo found(configPath());
        // Both values are taken before AppConfig is opened, because the entry at this path may
        // later be moved and replaced. For a link, the size is that of its target.
        const bool wasLink = found.isSymLink();
        const qint64 size = found.size();
        auto config = open();
        EXPECT_EQ(config->serverMode(), kind.usable ? ServerMode::Local : ServerMode::Production);
        const QStringList problems = config->fileProblems();
        if (kind.usable) {
            EXPECT_TRUE(problems.isEmpty()) << problems.join(u'\n').toStdString();
        } else {
            ASSERT_EQ(problems.size(), 1);
            // The message begins with the path, so a user with several files knows which one is
            // meant.
            EXPECT_TRUE(problems.first().startsWith(configPath())) << problems.first().toStdString();
        }

        // Opening leaves the unusable entry in place; this first change is what moves it aside and
        // writes a proper file.
        config->setCloudEnabled(true);
        // The System filter is needed to list FIFOs, devices and links that lead to them; without
        // it some of these kinds would seem to have vanished.
        const QStringList kept
            = QDir(dir.filePath(QStringLiteral("ParluneMac")))
                  .entryList({ QStringLiteral("config.json.broken-*") }, QDir::AllEntries | QDir::System);
        EXPECT_EQ(kept.size(), kind.usable ? 0 : 1) << kept.join(u' ').toStdString();
        if (!kept.isEmpty()) {
            const QFileInfo aside(dir.filePath(QStringLiteral("ParluneMac/") + kept.first()));
            // The entry itself is moved, not its content copied: a link is still a link, and the
            // size is the one seen before.
            EXPECT_EQ(aside.isSymLink(), wasLink);
            EXPECT_EQ(aside.size(), size);
        }
        // A usable link survives the write, so a configuration kept elsewhere and linked here
        // stays linked. An unusable one has given way to a regular file.
        EXPECT_EQ(QFileInfo(configPath()).isSymLink(), kind.usable && wasLink);
        const AppConfig reread(configPath(), defaultsPath());
        EXPECT_TRUE(reread.cloudEnabled());
        // The change is stored together with what was in force: the mode that was read, or the
        // default where nothing could be.
        EXPECT_EQ(reread.serverMode(), kind.usable ? ServerMode::Local : ServerMode::Production);
    }
}

TEST_F(AppConfigTest, AnUnusableDefaultsFileGivesANewDeviceIdAndIsKept)
{
    for (const FileKind& kind : fileKinds) {
        SCOPED_TRACE(kind.name);
        // Removes the whole temporary folder, as the defaults file lies directly in it, and makes
        // it again at the same path.
        QDir(dir.path()).removeRecursively();
        QDir().mkpath(dir.path());
        ASSERT_TRUE(kind.make(defaultsPath()));
        auto config = open();
        // Asking for the id is what creates and stores it, so the set-aside file can be looked for
        // only after this call.
        const QString id = config->stableRelayDeviceId();
        EXPECT_TRUE(AppConfig::isDeviceIdShape(id)) << id.size();
        EXPECT_EQ(config->fileProblems().size(), kind.usable ? 0 : 1);
        const QStringList kept
            = QDir(dir.path()).entryList({ QStringLiteral("defaults.json.broken-*") }, QDir::AllEntries | QDir::System);
        EXPECT_EQ(kept.size(), kind.usable ? 0 : 1);
        // A new start finds the same id, so the unusable file was really replaced and the id is
        // not made afresh each time.
        EXPECT_EQ(open()->stableRelayDeviceId(), id);
    }
}

// Here the file is readable and only the id in it is wrong. The old file is kept whole, and its
// other settings go on being used.
TEST_F(AppConfigTest, ADeviceIdOfAnImpossibleShapeIsReplacedAndKeptAside)
{
    // A proper id has 43 characters: 7 for the prefix and 36 for the UUID. The last two rows have
    // that length as well, with a G or a line break within the final group, so a check of the
    // length alone would let them through.
    const struct {
        const char* name;
        QString id;
    } cases[] = {
        { "a million characters", QStringLiteral("pc_mac_") + QString(1'000'000, u'A') },
        { "no prefix", QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E") },
        { "a character past the UUID", QStringLiteral("pc_mac_0F8FAD5B-D9CB-469F-A165-70867728950E0") },
        { "not hexadecimal", QStringLiteral("pc_mac_0F8FAD5B-D9CB-469F-A165-70867728950G") },
        { "a line break", QStringLiteral("pc_mac_0F8FAD5B-D9CB-469F-A165-7086772895\n0") },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(dir.path()).removeRecursively();
        QDir().mkpath(dir.path());
        // The relay address goes along as a good neighbour of the bad id, to show below that
        // replacing the id does not cost it.
        const QByteArray stored
            = QJsonDocument(QJsonObject { { QStringLiteral("stableRelayPCDeviceId"), c.id },
                                { QStringLiteral("productionRelayURL"), QStringLiteral("wss://r.example") } })
                  .toJson(QJsonDocument::Compact);
        ASSERT_TRUE(writeFile(defaultsPath(), stored));
        const QString id = open()->stableRelayDeviceId();
        EXPECT_TRUE(AppConfig::isDeviceIdShape(id));
        const QStringList kept = QDir(dir.path()).entryList({ QStringLiteral("defaults.json.broken-*") });
        ASSERT_EQ(kept.size(), 1);
        // Compared byte for byte: what is set aside is the original and not a rewritten form of
        // it.
        EXPECT_EQ(readFile(dir.filePath(kept.first())), stored);
        auto again = open();
        EXPECT_EQ(again->stableRelayDeviceId(), id);
        EXPECT_EQ(again->productionRelayURL(), QStringLiteral("wss://r.example"));
    }
    // Ours, in either case of the hexadecimal digits, is kept as it is.
    for (const QString& good : { QStringLiteral("pc_mac_0F8FAD5B-D9CB-469F-A165-70867728950E"),
             QStringLiteral("pc_mac_0f8fad5b-d9cb-469f-a165-70867728950e") }) {
        // New ids are made in capitals, but small letters are accepted and returned unchanged;
        // turning them into capitals would give the device another id.
        ASSERT_TRUE(writeFile(
            defaultsPath(), QJsonDocument(QJsonObject { { QStringLiteral("stableRelayPCDeviceId"), good } }).toJson()));
        EXPECT_EQ(open()->stableRelayDeviceId(), good);
    }
}

// A custom address is used without trimming, spaces and final slash included. If it is absent or
// has no characters, the address follows the server mode.
TEST_F(AppConfigTest, ServerURLPrefersANonEmptyCustomAddressExactlyAsStored)
{
    const struct {
        const char* file;
        QString expected;
    } cases[] = {
        { R"({"serverMode":"local","autoStart":false})", QStringLiteral("ws://127.0.0.1:3000") },
        { R"({"serverMode":"local","autoStart":false,"customServerURL":""})", QStringLiteral("ws://127.0.0.1:3000") },
        { R"({"serverMode":"local","autoStart":false,"customServerURL":"  wss://r.example/ "})",
            QStringLiteral("  wss://r.example/ ") },
        { R"({"serverMode":"production","autoStart":false})", AppConfig::defaultProductionRelayURL },
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(writeFile(configPath(), c.file));
        EXPECT_EQ(open()->serverURL(), c.expected) << c.file;
    }
}

TEST_F(AppConfigTest, SettersWriteThroughAndOptionalMembersComeAndGo)
{
    auto config = open();
    // An empty list and no list are different states: the first is written as [], the second
    // removes the member from the file.
    config->setSelectedIPs(QStringList {});
    EXPECT_EQ(fileObject().value(QStringLiteral("selectedIPs")), QJsonValue(QJsonArray {}));
    config->setSelectedIPs(QStringList { QStringLiteral("192.168.1.5") });
    EXPECT_EQ(open()->selectedIPs(), std::optional<QStringList>(QStringList { QStringLiteral("192.168.1.5") }));
    config->setSelectedIPs(std::nullopt);
    EXPECT_FALSE(fileObject().contains(QStringLiteral("selectedIPs")));

    config->setAutoStartReviewed(false);
    // The fallback is true, so the check passes only if false is really in the file; a missing
    // member would fail it.
    EXPECT_FALSE(fileObject().value(QStringLiteral("autoStart")).toBool(true));
    EXPECT_TRUE(fileObject().value(QStringLiteral("hasReviewedLoginStartup")).toBool());

    EXPECT_FALSE(fileObject().contains(QStringLiteral("typeKeys")));
    config->setTypeKeys(true);
    EXPECT_TRUE(open()->typeKeys());

    config->setServerMode(ServerMode::Local);
    EXPECT_EQ(fileObject().value(QStringLiteral("serverMode")), QJsonValue(QStringLiteral("local")));
}

TEST_F(AppConfigTest, TrayReminderChangeIsAnnouncedAfterTheWrite)
{
    auto config = open();
    bool writtenWhenAnnounced = false;
    // The lambda runs within the setter and reads the file at that moment, so a signal sent before
    // the write would find the old value.
    QObject::connect(config.get(), &AppConfig::trayReminderPreferenceDidChange,
        [&] { writtenWhenAnnounced = fileObject().value(QStringLiteral("didAcknowledgeTrayReminder")).toBool(); });
    config->setDidAcknowledgeTrayReminder(true);
    EXPECT_TRUE(writtenWhenAnnounced);
}

TEST_F(AppConfigTest, StableDeviceIdIsCreatedOnceAndKeptApart)
{
    // Stricter than isDeviceIdShape, which also takes small letters: an id made here has capitals
    // only.
    const QRegularExpression form(
        QStringLiteral("^pc_mac_[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    QString id;
    {
        // The scope ends this AppConfig before the file is read again, so the later comparison
        // depends on the disk alone.
        auto config = open();
        // Concurrent first calls agree.
        auto other = std::async(std::launch::async, [&] { return config->stableRelayDeviceId(); });
        id = config->stableRelayDeviceId();
        EXPECT_EQ(other.get(), id);
    }
    EXPECT_TRUE(form.match(id).hasMatch()) << id.toStdString();
    // Seven characters of prefix, 32 hexadecimal digits and 4 dashes.
    EXPECT_EQ(id.size(), 43);
    EXPECT_EQ(open()->stableRelayDeviceId(), id);
    // The id goes into the defaults file. Creating it must not bring a configuration file into
    // being, which would look like choices the user has made.
    EXPECT_FALSE(QFile::exists(configPath()));

    // With the stored id overwritten a different one is made, so the first was not also kept in
    // some other place.
    ASSERT_TRUE(writeFile(defaultsPath(), R"({"stableRelayPCDeviceId":""})"));
    const QString fresh = open()->stableRelayDeviceId();
    EXPECT_TRUE(form.match(fresh).hasMatch());
    EXPECT_NE(fresh, id);
}

TEST_F(AppConfigTest, ProductionEndpointIsASetting)
{
    // No configuration file exists here, so the mode is Production and the address comes from the
    // defaults file in place of the built-in one.
    ASSERT_TRUE(writeFile(defaultsPath(), R"({"productionRelayURL":"wss://relay.example.org"})"));
    auto config = open();
    EXPECT_EQ(config->serverURL(), QStringLiteral("wss://relay.example.org"));
}

} // namespace
