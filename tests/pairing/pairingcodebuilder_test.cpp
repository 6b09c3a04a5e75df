/*
 * Checks which addresses go into the pairing code, what the code and its accompanying texts
 * contain, and what the payload parser accepts. The address tests rank a fake interface list and
 * combine it with a set of supplemental addresses, which the call itself prunes. The code tests
 * pass the addresses in directly and read the result back, partly from the returned object and
 * partly from the last line of the shared diagnostics log.
 */
#include "diagnostics/logbuffer.h"
#include "pairing/lanaddressdiscovery.h"
#include "pairing/pairingcodebuilder.h"
#include "pairing/pairingpayload.h"
#include "platform/fake/fakenetworkinterfaces.h"
#include "support/testsupport.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

// Argument-dependent lookup finds PrintTo only in QString's own namespace, which these macros open
// when Qt is built inside one.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << text.toStdString();
}
QT_END_NAMESPACE

namespace {

// The section runs from the first separator to the end, so just the time stamp goes; the tag in
// "[QR] ..." contains the same separator and is kept whole.
QString lastLogLine()
{
    TestSupport::drainEvents();
    const QStringList lines = LogBuffer::shared().text().split(u'\n', Qt::SkipEmptyParts);
    // Lines begin with their time stamp, "[2026-01-01T00:00:00Z] ".
    return lines.isEmpty() ? QString() : lines.last().section(QStringLiteral("] "), 1);
}

class QrAddressListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // These rank 90, 70 and 70, and the two equal ones are expected in the order added.
        interfaces.add(QStringLiteral("en0"), QStringLiteral("192.168.1.5"));
        interfaces.add(QStringLiteral("en1"), QStringLiteral("10.0.0.7"));
        interfaces.add(QStringLiteral("en2"), QStringLiteral("10.0.0.8"));
    }
    QStringList list(const QStringList& selected = {})
    {
        return PairingCodeBuilder::qrAddressList(discovery, supplemental, selected);
    }

    FakeNetworkInterfaces interfaces;
    LanAddressDiscovery discovery { interfaces };
    // Handed to the builder by each call to list(), which may remove entries from it; a test has
    // to set it again if it needs them back.
    QSet<QString> supplemental;
};

TEST_F(QrAddressListTest, SupplementalAddressesComeFirstEvenWhenNotChosen)
{
    EXPECT_EQ(list(),
        (QStringList { QStringLiteral("192.168.1.5"), QStringLiteral("10.0.0.7"), QStringLiteral("10.0.0.8") }));

    supplemental = { QStringLiteral("10.0.0.8") };
    EXPECT_EQ(list({ QStringLiteral("192.168.1.5") }),
        (QStringList { QStringLiteral("10.0.0.8"), QStringLiteral("192.168.1.5") }));
    EXPECT_EQ(list(),
        (QStringList { QStringLiteral("10.0.0.8"), QStringLiteral("192.168.1.5"), QStringLiteral("10.0.0.7") }));
}

TEST_F(QrAddressListTest, SupplementalAddressesThatAreGoneAreDropped)
{
    supplemental = { QStringLiteral("10.0.0.8"), QStringLiteral("192.168.7.7") };
    EXPECT_EQ(list().first(), QStringLiteral("10.0.0.8"));
    EXPECT_EQ(supplemental, QSet<QString> { QStringLiteral("10.0.0.8") });
    EXPECT_FALSE(list().contains(QStringLiteral("192.168.7.7")));
}

TEST_F(QrAddressListTest, NeverMoreThanTen)
{
    for (int i = 0; i < 12; ++i) {
        interfaces.add(QStringLiteral("en%1").arg(i + 3), QStringLiteral("10.0.2.%1").arg(i));
        supplemental.insert(QStringLiteral("10.0.2.%1").arg(i));
    }
    const QStringList addresses = list();
    EXPECT_EQ(addresses.size(), 10);
    EXPECT_EQ(addresses.first(), QStringLiteral("10.0.2.0"));
}

TEST(PairingCodeBuilder, CodeForTwoAddresses)
{
    const QStringList addresses { QStringLiteral("192.168.1.5"), QStringLiteral("10.0.0.7") };
    const PairingCode code
        = PairingCodeBuilder::build(addresses, false, 8888, QStringLiteral("desk"), QStringLiteral("pc_mac_ABC"));
    EXPECT_EQ(code.snapshot, QStringLiteral("8888|192.168.1.5,10.0.0.7"));
    EXPECT_FALSE(code.overlayText);
    EXPECT_EQ(code.detail,
        QStringLiteral("主 IP: 192.168.1.5\n端口: 8888\n二维码包含 2 个 IP: 192.168.1.5, 10.0.0.7\n\n"
                       "APP 会自动尝试连接所有 IP\n可在设置中选择要包含的 IP 地址"));

    const QJsonObject payload = QJsonDocument::fromJson(code.payload).object();
    // QJsonObject returns its keys sorted, so this checks which members exist and not the order
    // they were written in.
    EXPECT_EQ(payload.keys(),
        (QStringList { QStringLiteral("computerName"), QStringLiteral("ips"), QStringLiteral("port"),
            QStringLiteral("relayDeviceId") }));
    EXPECT_FALSE(code.payload.contains(' '));
    EXPECT_EQ(PairingPayload::fromJson(code.payload),
        (PairingPayload { addresses, 8888, QStringLiteral("desk"), QStringLiteral("pc_mac_ABC") }));
    EXPECT_EQ(lastLogLine(),
        QStringLiteral("[QR] 已刷新 · 主地址 192.168.1.5:8888 · 地址数 2 · 载荷 %1 字节").arg(code.payload.size()));

    // The flag for a changed network selects the other log text. The name is two characters but
    // six bytes in UTF-8, which makes the byte count in the log differ from the length of the
    // string.
    const PairingCode changed
        = PairingCodeBuilder::build(addresses, true, 8888, QStringLiteral("桌面"), QStringLiteral("pc_mac_ABC"));
    EXPECT_GT(changed.payload.size(), QString::fromUtf8(changed.payload).size()); // counted in UTF-8 bytes
    EXPECT_EQ(lastLogLine(),
        QStringLiteral("[QR] 检测到网络地址变化，已自动刷新 · 主地址 192.168.1.5:8888 · 地址数 2 · 载荷 %1 字节")
            .arg(changed.payload.size()));
}

TEST(PairingCodeBuilder, NoAddressExplainsInsteadOfACode)
{
    // Remembered because the quiet call must log nothing, and an unchanged last line is how that
    // shows.
    const QString before = lastLogLine();
    const PairingCode quiet = PairingCodeBuilder::build({}, false, 8888, QStringLiteral("desk"), QStringLiteral("id"));
    EXPECT_EQ(lastLogLine(), before);
    EXPECT_FALSE(quiet.hasCode());
    // The port and the separator remain without an address, so this snapshot differs from that of
    // any code that has one.
    EXPECT_EQ(quiet.snapshot, QStringLiteral("8888|"));
    EXPECT_EQ(quiet.overlayText, QStringLiteral("无法获取局域网 IP\n\n仅可使用本机调试（127.0.0.1）"));
    EXPECT_EQ(quiet.detail, QStringLiteral("当前没有可用于手机连接的局域网 IPv4 地址"));

    PairingCodeBuilder::build({}, true, 8888, QStringLiteral("desk"), QStringLiteral("id"));
    EXPECT_EQ(lastLogLine(), QStringLiteral("[QR] 网络地址已变化 · 当前无可用局域网 IP"));
}

TEST(PairingPayload, RefusesAnythingButTheFourMembers)
{
    // The accepted form comes first, so each object refused below fails for its one difference: a
    // member missing, a member too many, an address that is a number, a port given as text, or a
    // port above 65535.
    EXPECT_TRUE(PairingPayload::fromJson(R"({"ips":["1.2.3.4"],"port":8888,"computerName":"a","relayDeviceId":"b"})"));
    for (const char* json : { R"({"ips":["1.2.3.4"],"port":8888,"computerName":"a"})",
             R"({"ips":["1.2.3.4"],"port":8888,"computerName":"a","relayDeviceId":"b","x":1})",
             R"({"ips":[1],"port":8888,"computerName":"a","relayDeviceId":"b"})",
             R"({"ips":["1.2.3.4"],"port":"8888","computerName":"a","relayDeviceId":"b"})",
             R"({"ips":["1.2.3.4"],"port":70000,"computerName":"a","relayDeviceId":"b"})", "[]", "not json" }) {
        EXPECT_FALSE(PairingPayload::fromJson(json)) << json;
    }
}

} // namespace
