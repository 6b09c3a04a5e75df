#include "config/appconfig.h"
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

using TestSupport::readFile;
using TestSupport::writeFile;

namespace {

class AppConfigTest : public ::testing::Test {
protected:
    QString configPath() const { return dir.filePath(QStringLiteral("ParluneMac/config.json")); }
    QString defaultsPath() const { return dir.filePath(QStringLiteral("defaults.json")); }
    std::unique_ptr<AppConfig> open() { return std::make_unique<AppConfig>(configPath(), defaultsPath()); }
    QJsonObject fileObject() const { return QJsonDocument::fromJson(readFile(configPath())).object(); }

    QTemporaryDir dir;
};

TEST_F(AppConfigTest, WithoutAFileUsesDefaultsAndWritesOnlyOnChange)
{
    QDir().mkpath(dir.filePath(QStringLiteral("ParluneMac")));
    auto config = open();
    EXPECT_FALSE(config->cloudEnabled());
    EXPECT_TRUE(config->autoStart());
    EXPECT_EQ(config->serverMode(), ServerMode::Production);
    EXPECT_EQ(config->serverURL(), AppConfig::defaultProductionRelayURL);
    EXPECT_FALSE(QFile::exists(configPath()));

    config->setCloudEnabled(true);
    const QJsonObject written = fileObject();
    EXPECT_EQ(written.size(), 5);
    EXPECT_EQ(written.value(QStringLiteral("cloudEnabled")), QJsonValue(true));
    EXPECT_EQ(open()->snapshot(), config->snapshot());
}

TEST_F(AppConfigTest, AnUnwritableDefaultsFileKeepsTheDeviceIdForTheRun)
{
    ASSERT_TRUE(writeFile(dir.filePath(QStringLiteral("file")), "x"));
    AppConfig config(configPath(), dir.filePath(QStringLiteral("file/Tessory/defaults.json")));
    const QString id = config.stableRelayDeviceId();
    EXPECT_TRUE(id.startsWith(QStringLiteral("pc_mac_")));
    EXPECT_EQ(config.stableRelayDeviceId(), id);
}

TEST_F(AppConfigTest, RejectedFileKeepsDefaultsAndIsLeftAlone)
{
    const QByteArray broken = R"({"serverMode":"local","autoStart":true,"cloudEnabled":null})";
    ASSERT_TRUE(writeFile(configPath(), broken));
    auto config = open();
    EXPECT_EQ(config->snapshot(), DiskModel {});
    EXPECT_EQ(readFile(configPath()), broken);
}

TEST_F(AppConfigTest, ServerURLPrefersANonEmptyCustomAddressExactlyAsStored)
{
    const struct {
        const char* file;
        QString expected;
    } cases[] = {
        { R"({"serverMode":"local","autoStart":false})", QStringLiteral("ws://127.0.0.1:3000") },
        { R"({"serverMode":"local","autoStart":false,"customServerURL":""})", QStringLiteral("ws://127.0.0.1:3000") },
        { R"({"serverMode":"local","autoStart":false,"customServerURL":"  wss://r.example/ "})", QStringLiteral("  wss://r.example/ ") },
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
    config->setSelectedIPs(QStringList {});
    EXPECT_EQ(fileObject().value(QStringLiteral("selectedIPs")), QJsonValue(QJsonArray {}));
    config->setSelectedIPs(QStringList { QStringLiteral("192.168.1.5") });
    EXPECT_EQ(open()->selectedIPs(), std::optional<QStringList>(QStringList { QStringLiteral("192.168.1.5") }));
    config->setSelectedIPs(std::nullopt);
    EXPECT_FALSE(fileObject().contains(QStringLiteral("selectedIPs")));

    config->setAutoStartReviewed(false);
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
    QObject::connect(config.get(), &AppConfig::trayReminderPreferenceDidChange, [&] {
        writtenWhenAnnounced = fileObject().value(QStringLiteral("didAcknowledgeTrayReminder")).toBool();
    });
    config->setDidAcknowledgeTrayReminder(true);
    EXPECT_TRUE(writtenWhenAnnounced);
}

TEST_F(AppConfigTest, StableDeviceIdIsCreatedOnceAndKeptApart)
{
    const QRegularExpression form(QStringLiteral("^pc_mac_[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    QString id;
    {
        auto config = open();
        // Concurrent first calls agree.
        auto other = std::async(std::launch::async, [&] { return config->stableRelayDeviceId(); });
        id = config->stableRelayDeviceId();
        EXPECT_EQ(other.get(), id);
    }
    EXPECT_TRUE(form.match(id).hasMatch()) << id.toStdString();
    EXPECT_EQ(id.size(), 43);
    EXPECT_EQ(open()->stableRelayDeviceId(), id);
    EXPECT_FALSE(QFile::exists(configPath()));

    ASSERT_TRUE(writeFile(defaultsPath(), R"({"stableRelayPCDeviceId":""})"));
    const QString fresh = open()->stableRelayDeviceId();
    EXPECT_TRUE(form.match(fresh).hasMatch());
    EXPECT_NE(fresh, id);
}

TEST_F(AppConfigTest, ProductionEndpointIsASetting)
{
    ASSERT_TRUE(writeFile(defaultsPath(), R"({"productionRelayURL":"wss://relay.example.org"})"));
    auto config = open();
    EXPECT_EQ(config->serverURL(), QStringLiteral("wss://relay.example.org"));
}

} // namespace
