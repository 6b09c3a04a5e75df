/*
 * Pins down the JSON form of DiskModel in both directions. A table feeds texts to decode and
 * compares each outcome with an expected model or with a refusal, and further tests look at the
 * wording of a refusal and at the members encode writes. Decoding is strict: one wrong member
 * refuses the whole text, while unknown members are passed over.
 */
#include "config/diskmodel.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

// No expected model means that the text must be refused. The name is printed on a failure, since
// all rows run within one test.
struct Case {
    const char* name;
    const char* json;
    std::optional<DiskModel> expected;
};

// Describes an expected model by its differences from a default one, so a row names only the
// members it is about.
DiskModel model(std::function<void(DiskModel&)> change)
{
    DiskModel m;
    change(m);
    return m;
}

TEST(DiskModel, DecodesTheFileFormat)
{
    const Case cases[] = {
        { "minimal file turns the relay on", R"({"serverMode":"local","autoStart":false})", model([](DiskModel& m) {
             // The mode and autoStart are required; the rest may be missing. A missing
             // cloudEnabled means true, although a default DiskModel has it false.
             m.serverMode = ServerMode::Local;
             m.autoStart = false;
             m.cloudEnabled = true;
         }) },
        { "every member",
            R"({"serverMode":"production","customServerURL":" ws://x ","autoStart":true,"selectedIPs":["10.0.0.2"],)"
            R"("cloudEnabled":false,"didAcknowledgeTrayReminder":true,"hasReviewedLoginStartup":true,"typeKeys":true,)"
            R"("requirePhoneApproval":false})",
            model([](DiskModel& m) {
                // The spaces around the address are kept. The mode, autoStart and cloudEnabled are
                // in the text too, but with the values of a default model, so they are not set
                // here.
                m.customServerURL = QStringLiteral(" ws://x ");
                m.selectedIPs = QStringList { QStringLiteral("10.0.0.2") };
                m.didAcknowledgeTrayReminder = true;
                m.hasReviewedLoginStartup = true;
                m.typeKeys = true;
                m.requirePhoneApproval = false;
            }) },
        { "nulls count as absent where allowed",
            R"({"serverMode":"production","autoStart":true,"customServerURL":null,"selectedIPs":null,)"
            R"("didAcknowledgeTrayReminder":null,"hasReviewedLoginStartup":null,"cloudEnabled":false,"typeKeys":null,)"
            R"("requirePhoneApproval":null})",
            DiskModel {} },
        { "unknown members are ignored", R"({"serverMode":"production","autoStart":true,"cloudEnabled":false,"x":[1]})",
            DiskModel {} },
        { "empty selection stays an empty list",
            R"({"serverMode":"production","autoStart":true,"selectedIPs":[],"cloudEnabled":false})",
            model([](DiskModel& m) { m.selectedIPs = QStringList {}; }) },
        { "unknown server mode", R"({"serverMode":"staging","autoStart":true})", std::nullopt },
        { "server mode differs in case", R"({"serverMode":"Local","autoStart":true})", std::nullopt },
        { "missing server mode", R"({"autoStart":true})", std::nullopt },
        { "missing autoStart", R"({"serverMode":"local"})", std::nullopt },
        { "autoStart null", R"({"serverMode":"local","autoStart":null})", std::nullopt },
        { "cloudEnabled null", R"({"serverMode":"local","autoStart":true,"cloudEnabled":null})", std::nullopt },
        { "cloudEnabled as text", R"({"serverMode":"local","autoStart":true,"cloudEnabled":"true"})", std::nullopt },
        { "customServerURL as number", R"({"serverMode":"local","autoStart":true,"customServerURL":1})", std::nullopt },
        { "selectedIPs holding a number", R"({"serverMode":"local","autoStart":true,"selectedIPs":["a",1]})",
            std::nullopt },
        { "approval as text", R"({"serverMode":"local","autoStart":true,"requirePhoneApproval":"no"})", std::nullopt },
        { "acknowledgement flag as number", R"({"serverMode":"local","autoStart":true,"didAcknowledgeTrayReminder":0})",
            std::nullopt },
        { "top level array", R"([{"serverMode":"local","autoStart":true}])", std::nullopt },
        { "not JSON", "serverMode=local", std::nullopt },
        { "empty file", "", std::nullopt },
    };
    for (const Case& c : cases) {
        QString error;
        const auto decoded = DiskModel::decode(c.json, &error);
        EXPECT_EQ(decoded, c.expected) << c.name;
        // The error is filled exactly when the text is refused, so a caller may rely on either
        // sign.
        EXPECT_EQ(error.isEmpty(), c.expected.has_value()) << c.name;
    }
}

// A hand-edited file is mended in one go: the refusal names every broken rule, not the first one.
TEST(DiskModel, ARefusalNamesEveryBrokenRule)
{
    QString error;
    // Five rules are broken at once: two required members are missing, one is null, one holds
    // numbers and one is text.
    EXPECT_FALSE(DiskModel::decode(R"({"cloudEnabled":null,"selectedIPs":[1,2],"typeKeys":"yes"})", &error));
    for (const char* member : { "serverMode", "autoStart", "cloudEnabled", "selectedIPs", "typeKeys" })
        EXPECT_TRUE(error.contains(QLatin1String(member))) << member << " not in: " << error.toStdString();
    // Both list elements are wrong, yet the member is named once; otherwise a long list would bury
    // the other names.
    EXPECT_EQ(error.count(QStringLiteral("selectedIPs")), 1) << error.toStdString();
}

TEST(DiskModel, EncodesAlwaysWrittenMembersAndOptionalOnesOnlyWhenPresent)
{
    const QJsonObject plain = QJsonDocument::fromJson(DiskModel {}.encode()).object();
    // QJsonObject returns its keys sorted, so this is alphabetical order and not the order of
    // writing. cloudEnabled must be among them even when false, since leaving it out would read
    // back as true.
    EXPECT_EQ(plain.keys(),
        QStringList(
            { QStringLiteral("autoStart"), QStringLiteral("cloudEnabled"), QStringLiteral("didAcknowledgeTrayReminder"),
                QStringLiteral("hasReviewedLoginStartup"), QStringLiteral("serverMode") }));

    DiskModel full;
    full.customServerURL = QStringLiteral("ws://relay");
    // An empty list and a false flag are values that were set, not absent ones, so both have to
    // survive the round trip below.
    full.selectedIPs = QStringList {};
    full.typeKeys = false;
    full.requirePhoneApproval = true;
    const QByteArray encoded = full.encode();
    // The text is a single line, in compact form.
    EXPECT_FALSE(encoded.contains('\n'));
    EXPECT_EQ(DiskModel::decode(encoded, nullptr), full);
    EXPECT_TRUE(encoded.contains(R"("selectedIPs":[])"));
}

} // namespace
