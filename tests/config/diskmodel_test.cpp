#include "config/diskmodel.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

struct Case {
    const char* name;
    const char* json;
    DiskModel expected;
    // The members named as ignored.
    QStringList ignored = {};
};

DiskModel model(std::function<void(DiskModel&)> change)
{
    DiskModel m;
    change(m);
    return m;
}

// Each member is read on its own: one of the wrong type keeps the default of an installation without a file, is
// named, and takes nothing else with it.
TEST(DiskModel, ReadsEachMemberOnItsOwn)
{
    const Case cases[] = {
        { "minimal file turns the relay on", R"({"serverMode":"local","autoStart":false})", model([](DiskModel& m) {
             m.serverMode = ServerMode::Local;
             m.autoStart = false;
             m.cloudEnabled = true;
         }) },
        { "every member",
            R"({"serverMode":"production","customServerURL":" ws://x ","autoStart":true,"selectedIPs":["10.0.0.2"],)"
            R"("cloudEnabled":false,"didAcknowledgeTrayReminder":true,"hasReviewedLoginStartup":true,"typeKeys":true})",
            model([](DiskModel& m) {
                m.customServerURL = QStringLiteral(" ws://x ");
                m.selectedIPs = QStringList { QStringLiteral("10.0.0.2") };
                m.didAcknowledgeTrayReminder = true;
                m.hasReviewedLoginStartup = true;
                m.typeKeys = true;
            }) },
        { "nulls count as absent where allowed",
            R"({"serverMode":"production","autoStart":true,"customServerURL":null,"selectedIPs":null,)"
            R"("didAcknowledgeTrayReminder":null,"hasReviewedLoginStartup":null,"cloudEnabled":false,"typeKeys":null})",
            DiskModel {} },
        { "unknown members are kept", R"({"serverMode":"production","autoStart":true,"cloudEnabled":false,"x":[1]})",
            model([](DiskModel& m) { m.otherMembers.insert(QStringLiteral("x"), QJsonArray { 1 }); }) },
        { "empty selection stays an empty list",
            R"({"serverMode":"production","autoStart":true,"selectedIPs":[],"cloudEnabled":false})",
            model([](DiskModel& m) { m.selectedIPs = QStringList {}; }) },
        { "typeKeys as text: the rest of the file counts",
            R"({"serverMode":"local","autoStart":false,"selectedIPs":["10.0.0.2"],"didAcknowledgeTrayReminder":true,)"
            R"("typeKeys":"yes"})",
            model([](DiskModel& m) {
                m.serverMode = ServerMode::Local;
                m.autoStart = false;
                m.selectedIPs = QStringList { QStringLiteral("10.0.0.2") };
                m.cloudEnabled = true;
                m.didAcknowledgeTrayReminder = true;
            }),
            { "typeKeys" } },
        { "unknown server mode", R"({"serverMode":"staging","autoStart":false,"cloudEnabled":false})",
            model([](DiskModel& m) { m.autoStart = false; }), { "serverMode" } },
        { "server mode differs in case", R"({"serverMode":"Local","autoStart":true,"cloudEnabled":false})",
            DiskModel {}, { "serverMode" } },
        { "missing server mode and autoStart", R"({"cloudEnabled":false})", DiskModel {},
            { "serverMode", "autoStart" } },
        { "autoStart null", R"({"serverMode":"local","autoStart":null,"cloudEnabled":false})",
            model([](DiskModel& m) { m.serverMode = ServerMode::Local; }), { "autoStart" } },
        // Unlike a missing member, an unreadable one does not turn the relay on.
        { "cloudEnabled null", R"({"serverMode":"production","autoStart":true,"cloudEnabled":null})", DiskModel {},
            { "cloudEnabled" } },
        { "cloudEnabled as text", R"({"serverMode":"production","autoStart":true,"cloudEnabled":"true"})", DiskModel {},
            { "cloudEnabled" } },
        { "customServerURL as number",
            R"({"serverMode":"production","autoStart":true,"cloudEnabled":false,"customServerURL":1})", DiskModel {},
            { "customServerURL" } },
        { "selectedIPs holding a number",
            R"({"serverMode":"production","autoStart":true,"cloudEnabled":false,"selectedIPs":["a",1]})", DiskModel {},
            { "selectedIPs" } },
        { "acknowledgement flag as number",
            R"({"serverMode":"production","autoStart":true,"cloudEnabled":false,"didAcknowledgeTrayReminder":0})",
            DiskModel {}, { "didAcknowledgeTrayReminder" } },
        { "every member wrong at once",
            R"({"serverMode":1,"customServerURL":[],"autoStart":"no","selectedIPs":{},"cloudEnabled":"on",)"
            R"("didAcknowledgeTrayReminder":"x","hasReviewedLoginStartup":2,"typeKeys":"yes","kept":true})",
            model([](DiskModel& m) { m.otherMembers.insert(QStringLiteral("kept"), true); }),
            { "serverMode", "customServerURL", "autoStart", "selectedIPs", "cloudEnabled", "didAcknowledgeTrayReminder",
                "hasReviewedLoginStartup", "typeKeys" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        QStringList ignored;
        const auto decoded = DiskModel::decode(c.json, &error, &ignored);
        ASSERT_TRUE(decoded) << error.toStdString();
        EXPECT_EQ(*decoded, c.expected);
        QStringList named;
        for (const QString& line : ignored)
            named.append(line.section(u'（', 0, 0));
        EXPECT_EQ(named, c.ignored) << ignored.join(QStringLiteral("; ")).toStdString();
        // What was read is written back and read again unchanged, with nothing left to ignore.
        QStringList again;
        EXPECT_EQ(DiskModel::decode(decoded->encode(), nullptr, &again), decoded);
        EXPECT_TRUE(again.isEmpty()) << again.join(QStringLiteral("; ")).toStdString();
    }
}

TEST(DiskModel, OnlyAFileThatIsNoJsonObjectIsRefused)
{
    for (const char* json : { R"([{"serverMode":"local","autoStart":true}])", "serverMode=local", "", "\"text\"",
             R"({"serverMode":"local",)" }) {
        QString error;
        EXPECT_FALSE(DiskModel::decode(json, &error)) << json;
        EXPECT_FALSE(error.isEmpty()) << json;
    }
}

TEST(DiskModel, EncodesAlwaysWrittenMembersAndOptionalOnesOnlyWhenPresent)
{
    const QJsonObject plain = QJsonDocument::fromJson(DiskModel {}.encode()).object();
    EXPECT_EQ(plain.keys(),
        QStringList(
            { QStringLiteral("autoStart"), QStringLiteral("cloudEnabled"), QStringLiteral("didAcknowledgeTrayReminder"),
                QStringLiteral("hasReviewedLoginStartup"), QStringLiteral("serverMode") }));

    DiskModel full;
    full.customServerURL = QStringLiteral("ws://relay");
    full.selectedIPs = QStringList {};
    full.typeKeys = false;
    const QByteArray encoded = full.encode();
    EXPECT_FALSE(encoded.contains('\n'));
    EXPECT_EQ(DiskModel::decode(encoded, nullptr), full);
    EXPECT_TRUE(encoded.contains(R"("selectedIPs":[])"));

    // A newer version's member survives our write; ours win over a stale copy of the same name.
    DiskModel other;
    other.otherMembers = QJsonObject { { QStringLiteral("requireSomething"), false },
        { QStringLiteral("autoStart"), QStringLiteral("stale") },
        { QStringLiteral("future"), QJsonObject { { QStringLiteral("a"), 1 } } } };
    const QJsonObject written = QJsonDocument::fromJson(other.encode()).object();
    EXPECT_EQ(written.value(QStringLiteral("requireSomething")), QJsonValue(false));
    EXPECT_EQ(written.value(QStringLiteral("future")).toObject().value(QStringLiteral("a")), QJsonValue(1));
    EXPECT_EQ(written.value(QStringLiteral("autoStart")), QJsonValue(true));
}

} // namespace
