/*
 * Checks the desktop's half of the relay protocol without opening a connection: building the
 * address, writing outgoing messages, sorting incoming ones and tracking the matched phone. The
 * functions are called directly and their results compared with literal values, so a change to the
 * wire format shows up here. The tests share no state and can run in any order. The two longer
 * ones run through a table of inputs and print the failing input.
 */
#include "net/relay/relayaddress.h"
#include "net/relay/relayinbound.h"
#include "net/relay/relaymatch.h"
#include "net/relay/relaymessages.h"
#include "relaytestsupport.h"

#include <QJsonArray>

#include <gtest/gtest.h>

using RelayTestSupport::json;

namespace {

TEST(RelayAddress, EncodesTheIdForTheQueryAndKeepsTheBaseAsGiven)
{
    EXPECT_EQ(RelayAddress::encodeDeviceId(QStringLiteral("pc_mac_AB-12")), QStringLiteral("pc_mac_AB-12"));
    // Left as they are, these characters would change the query's meaning: & ends a parameter, and
    // many servers read + as a space.
    EXPECT_EQ(RelayAddress::encodeDeviceId(QStringLiteral("a&b+c=d")), QStringLiteral("a%26b%2Bc%3Dd"));
    // Characters that a query may hold stay readable. A space, % and # are escaped, since a raw #
    // would start the fragment and a raw % could be taken for the start of an escape.
    EXPECT_EQ(RelayAddress::encodeDeviceId(QStringLiteral("x/y?z:@!$'()*,;~._ %#")),
        QStringLiteral("x/y?z:@!$'()*,;~._%20%25%23"));

    // The desktop's id goes in twice, as deviceId and as sessionId, because a desktop's session
    // carries its own id.
    const QUrl plain = RelayAddress::build(QStringLiteral("ws://127.0.0.1:3000"), QStringLiteral("pc_mac_1"));
    EXPECT_EQ(plain.toString(QUrl::FullyEncoded),
        QStringLiteral("ws://127.0.0.1:3000/ws/relay?deviceId=pc_mac_1&deviceType=pc&sessionId=pc_mac_1"));
    // Only scheme, host and port are described, so the device id in the query does not appear;
    // without an explicit port none is added.
    EXPECT_EQ(RelayAddress::describe(plain), QStringLiteral("ws:127.0.0.1:3000"));

    const QUrl slashed = RelayAddress::build(QStringLiteral("wss://relay.example/"), QStringLiteral("a&b"));
    EXPECT_EQ(slashed.path(), QStringLiteral("//ws/relay"));
    EXPECT_EQ(slashed.query(QUrl::FullyEncoded), QStringLiteral("deviceId=a%26b&deviceType=pc&sessionId=a%26b"));
    EXPECT_EQ(RelayAddress::describe(slashed), QStringLiteral("wss:relay.example"));

    // Any case of the scheme; a web address is reached as a WebSocket on the same host, port and path.
    const struct {
        QString base;
        // The expected address without its query; an empty string means that the base must be
        // refused.
        QString url;
    } cases[] = {
        { QStringLiteral("WSS://Relay.Example:8443"), QStringLiteral("wss://relay.example:8443/ws/relay") },
        { QStringLiteral("http://127.0.0.1:3000"), QStringLiteral("ws://127.0.0.1:3000/ws/relay") },
        { QStringLiteral("https://relay.example/base"), QStringLiteral("wss://relay.example/base/ws/relay") },
        { QStringLiteral("HTTPS://relay.example"), QStringLiteral("wss://relay.example/ws/relay") },
        { QStringLiteral("relay.example"), QString() },
        { QStringLiteral("ftp://relay.example"), QString() },
        { QStringLiteral("https://"), QString() },
        { QStringLiteral("ws://"), QString() },
        { QStringLiteral("ws://exa mple"), QString() },
        { QString(), QString() },
    };
    // Bases with no scheme, a foreign scheme, no host or a space in the host must give an invalid
    // QUrl. Such a URL turns into an empty string, so one comparison covers both accepted and
    // refused bases, and the query is checked for the accepted ones only.
    for (const auto& c : cases) {
        const QUrl url = RelayAddress::build(c.base, QStringLiteral("id"));
        EXPECT_EQ(url.adjusted(QUrl::RemoveQuery).toString(QUrl::FullyEncoded), c.url) << qPrintable(c.base);
        if (url.isValid())
            EXPECT_EQ(url.query(QUrl::FullyEncoded), QStringLiteral("deviceId=id&deviceType=pc&sessionId=id"));
    }
}

TEST(RelayMessages, WritesTheDesktopsMessagesCompactly)
{
    // QJsonObject writes its keys in sorted order, which is why data comes before timestamp and
    // type and the whole text can be compared. The millisecond timestamp has to come out as plain
    // digits, without an exponent.
    EXPECT_EQ(RelayMessages::heartbeat(1700000000123, QStringLiteral("pc_1")),
        QStringLiteral(R"({"data":{"deviceId":"pc_1"},"timestamp":1700000000123,"type":"heartbeat"})"));
    EXPECT_EQ(RelayMessages::joinSession(QStringLiteral("pc_1")),
        QStringLiteral(R"({"data":{"sessionId":"pc_1"},"type":"join_session"})"));

    // The message id is not known beforehand, so the wrapped message is parsed and compared member
    // by member instead of as one text.
    const QJsonObject wrapped
        = json(RelayMessages::wrap(R"({"type":"delivery_ack","data":{}})", QStringLiteral("phone"), 42));
    EXPECT_EQ(wrapped.value(QStringLiteral("version")), QStringLiteral("1.0"));
    EXPECT_EQ(wrapped.value(QStringLiteral("type")), QStringLiteral("message"));
    EXPECT_EQ(wrapped.value(QStringLiteral("targetDeviceId")), QStringLiteral("phone"));
    EXPECT_EQ(wrapped.value(QStringLiteral("timestamp")), 42);
    // The inner message travels as a string, exactly as it was passed in: type still stands before
    // data, where parsing and writing it again would have sorted them.
    EXPECT_EQ(wrapped.value(QStringLiteral("data")), QStringLiteral(R"({"type":"delivery_ack","data":{}})"));
    const QString id = wrapped.value(QStringLiteral("messageId")).toString();
    // The id is made up inside wrap(), so only its length and its upper case can be checked.
    EXPECT_EQ(id.size(), 36);
    EXPECT_EQ(id, id.toUpper());
}

TEST(RelayMessages, AnnouncesSortedDottedQuadsAndAllEightCapabilities)
{
    const QList<IPWithMeta> candidates {
        { QStringLiteral("192.168.1.3"), 90, QStringLiteral("en0") },
        { QStringLiteral("192.168.1.20"), 80, QStringLiteral("eth1") },
        { QStringLiteral("10.0.0.7"), 70, QStringLiteral("wl0") },
        { QStringLiteral("192.168.1.3"), 15, QStringLiteral("eth2") },
        { QStringLiteral("fe80::1"), 5, QStringLiteral("eth0") },
        { QStringLiteral("256.1.1.1"), 5, QStringLiteral("eth0") },
        { QStringLiteral("1.2.3"), 5, QStringLiteral("eth0") },
        { QStringLiteral("1.2.3.x"), 5, QStringLiteral("eth0") },
        { QStringLiteral("1..3.4"), 5, QStringLiteral("eth0") },
    };
    const QStringList addresses = RelayMessages::lanAddresses(candidates);
    EXPECT_EQ(addresses,
        QStringList({ QStringLiteral("10.0.0.7"), QStringLiteral("192.168.1.20"), QStringLiteral("192.168.1.3") }));

    const QJsonObject data = RelayMessages::deviceInfoData(QStringLiteral("host"), QStringLiteral("pc_1"), {}, 8888);
    EXPECT_EQ(data.value(QStringLiteral("deviceType")), QStringLiteral("pc"));
    EXPECT_EQ(data.value(QStringLiteral("relayDeviceId")), QStringLiteral("pc_1"));
    // Without candidates the member is still written, as an empty array; a missing member would
    // compare as undefined and fail here.
    EXPECT_EQ(data.value(QStringLiteral("lanAddresses")), QJsonArray());
    EXPECT_EQ(data.value(QStringLiteral("lanPort")), 8888);
    const QJsonArray capabilities = data.value(QStringLiteral("capabilities")).toArray();
    // An assertion that stops the test, because first() and last() below need a filled array.
    ASSERT_EQ(capabilities.size(), 8);
    EXPECT_EQ(capabilities.first(), QStringLiteral("delivery_ack_v1"));
    EXPECT_EQ(capabilities.last(), QStringLiteral("lan_discovery_v1"));
}

TEST(RelayInbound, KeepsOnlyWhatCanChangeTheMatchOrCarryAPayload)
{
    // An empty kind means that parse() must drop the message; the id and payload of such a row are
    // not compared.
    struct Case {
        const char* text;
        std::optional<RelayInbound::Kind> kind;
        QString deviceId;
        QString payload;
    };
    using K = RelayInbound::Kind;
    // Type and device type are compared with their case, so "Message" and "Mobile" are dropped. A
    // payload given as a string is passed on as written, while an object or array is written out
    // compactly with sorted keys, which turns type, data into data, type. A number, null or
    // missing payload drops the message. device_joined needs its sessionId as a string, but
    // device_left counts even without data.
    const Case cases[] = {
        { "not json", {}, {}, {} },
        { "[1,2]", {}, {}, {} },
        { R"({"type":5})", {}, {}, {} },
        { R"({"type":"heartbeat_request"})", {}, {}, {} },
        { R"({"type":"heartbeat_response"})", {}, {}, {} },
        { R"({"type":"connect_success","data":{}})", {}, {}, {} },
        { R"({"type":"Message","fromDeviceId":"p","fromDeviceType":"mobile","data":"x"})", {}, {}, {} },
        { R"({"type":"message","fromDeviceId":"p","fromDeviceType":"mobile","data":"{\"type\":\"text\"}"})",
            K::PhoneMessage, "p", R"({"type":"text"})" },
        { R"({"type":"message","fromDeviceId":"p","fromDeviceType":"mobile","data":{"type":"text","data":{"text":"hi"}}})",
            K::PhoneMessage, "p", R"({"data":{"text":"hi"},"type":"text"})" },
        { R"({"type":"message","fromDeviceId":"p","fromDeviceType":"mobile","data":[1,"a"]})", K::PhoneMessage, "p",
            R"([1,"a"])" },
        { R"({"type":"message","fromDeviceId":"p","fromDeviceType":"mobile","data":7})", {}, {}, {} },
        { R"({"type":"message","fromDeviceId":"p","fromDeviceType":"mobile","data":null})", {}, {}, {} },
        { R"({"type":"message","fromDeviceId":"p","fromDeviceType":"mobile"})", {}, {}, {} },
        { R"({"type":"message","fromDeviceId":"p","fromDeviceType":"pc","data":"x"})", {}, {}, {} },
        { R"({"type":"message","fromDeviceId":"p","fromDeviceType":"Mobile","data":"x"})", {}, {}, {} },
        { R"({"type":"message","fromDeviceId":"","fromDeviceType":"mobile","data":"x"})", {}, {}, {} },
        { R"({"type":"device_matched","data":{"matchedDeviceType":"mobile","matchedDeviceId":"p"}})", K::Match, "p",
            {} },
        { R"({"type":"device_matched","data":{"matchedDeviceType":"pc","matchedDeviceId":"p"}})", {}, {}, {} },
        { R"({"type":"device_matched","data":{"matchedDeviceType":"mobile","matchedDeviceId":""}})", {}, {}, {} },
        { R"({"type":"device_matched","data":"p"})", {}, {}, {} },
        { R"({"type":"device_joined","data":{"deviceType":"mobile","deviceId":"p","sessionId":"s"}})", K::Match, "p",
            {} },
        { R"({"type":"device_joined","data":{"deviceType":"mobile","deviceId":"p"}})", {}, {}, {} },
        { R"({"type":"device_joined","data":{"deviceType":"mobile","deviceId":"p","sessionId":3}})", {}, {}, {} },
        { R"({"type":"device_left","data":{"deviceId":"p"}})", K::Leave, "p", {} },
        { R"({"type":"device_disconnected","data":{"deviceId":"p"}})", K::Leave, "p", {} },
        { R"({"type":"device_left"})", K::Leave, {}, {} },
    };
    for (const Case& c : cases) {
        const std::optional<RelayInbound> parsed = RelayInbound::parse(QString::fromUtf8(c.text));
        // Stops the test on a mismatch, so that past the check below both parsed and c.kind hold a
        // value and can be dereferenced.
        ASSERT_EQ(parsed.has_value(), c.kind.has_value()) << c.text;
        if (!parsed)
            continue;
        EXPECT_EQ(parsed->kind, *c.kind) << c.text;
        // An absent id is compared as an empty one, which lets the row with a bare device_left
        // leave its id out.
        EXPECT_EQ(parsed->deviceId.value_or(QString()), c.deviceId) << c.text;
        EXPECT_EQ(parsed->payload, c.payload) << c.text;
    }
    // parse() is given only the text and cannot tell which session is the desktop's own, so it
    // hands the named session back for the caller to compare.
    EXPECT_EQ(
        RelayInbound::parse(
            QStringLiteral(R"({"type":"device_joined","data":{"deviceType":"mobile","deviceId":"p","sessionId":"s"}})"))
            ->requiredSessionId,
        QStringLiteral("s"));
}

std::optional<QJsonObject> deviceInfo(const QJsonObject& data)
{
    return QJsonObject { { QStringLiteral("type"), QStringLiteral("device_info") }, { QStringLiteral("data"), data } };
}

TEST(RelayMatch, APhoneMatchesItselfByNamingTheDesktopButNeverTakesOverAMatch)
{
    const QString own = QStringLiteral("pc_1");
    const std::optional<QJsonObject> text = QJsonObject { { QStringLiteral("type"), QStringLiteral("text") } };
    RelayMatch match;
    // None of these three makes a match: a text, a device_info that names another desktop, and a
    // message without an object to look into.
    EXPECT_FALSE(match.acceptPhoneMessage(QStringLiteral("a"), text, own));
    EXPECT_FALSE(match.acceptPhoneMessage(
        QStringLiteral("a"), deviceInfo({ { QStringLiteral("relayDeviceId"), QStringLiteral("pc_2") } }), own));
    EXPECT_FALSE(match.acceptPhoneMessage(QStringLiteral("a"), std::nullopt, own));
    EXPECT_EQ(match.peer(), std::nullopt);

    // What makes the match is a device_info whose relayDeviceId equals the desktop's own id; the
    // phone's name is taken from the same message.
    EXPECT_TRUE(match.acceptPhoneMessage(QStringLiteral("a"),
        deviceInfo(
            { { QStringLiteral("relayDeviceId"), own }, { QStringLiteral("deviceName"), QStringLiteral("Pixel") } }),
        own));
    EXPECT_EQ(match.peer(), (CloudRelayPeer { QStringLiteral("a"), QStringLiteral("Pixel") }));
    // Once matched, the phone's messages are accepted without naming the desktop again.
    EXPECT_TRUE(match.acceptPhoneMessage(QStringLiteral("a"), text, own));
    // Phone b names the right desktop, but a already holds the match and keeps it.
    EXPECT_FALSE(
        match.acceptPhoneMessage(QStringLiteral("b"), deviceInfo({ { QStringLiteral("relayDeviceId"), own } }), own));

    // The matched phone's device_info without a name clears it.
    EXPECT_TRUE(
        match.acceptPhoneMessage(QStringLiteral("a"), deviceInfo({ { QStringLiteral("deviceName"), 3 } }), own));
    // A name of another JSON type, here the number 3, counts as no name.
    EXPECT_EQ(match.peer(), (CloudRelayPeer { QStringLiteral("a"), std::nullopt }));
}

TEST(RelayMatch, RelayMatchesReplaceAndOnlyTheMatchedPhoneCanLeave)
{
    RelayMatch match;
    // With nothing matched, an empty id must not pass for the matched phone.
    EXPECT_FALSE(match.acceptLeave(QString()));
    match.acceptRelayMatch(QStringLiteral("a"));
    EXPECT_TRUE(match.acceptPhoneMessage(QStringLiteral("a"),
        deviceInfo({ { QStringLiteral("deviceName"), QStringLiteral("A") } }), QStringLiteral("pc")));
    // Matching the same phone again keeps the name it gave; matching b drops it, since that name
    // belonged to a.
    match.acceptRelayMatch(QStringLiteral("a"));
    EXPECT_EQ(match.peer(), (CloudRelayPeer { QStringLiteral("a"), QStringLiteral("A") }));
    match.acceptRelayMatch(QStringLiteral("b"));
    EXPECT_EQ(match.peer(), (CloudRelayPeer { QStringLiteral("b"), std::nullopt }));

    // A late leave from the replaced phone a must not end the match with b, and neither may a
    // leave that names no device.
    EXPECT_FALSE(match.acceptLeave(QStringLiteral("a")));
    EXPECT_FALSE(match.acceptLeave(std::nullopt));
    EXPECT_TRUE(match.acceptLeave(QStringLiteral("b")));
    EXPECT_EQ(match.peer(), std::nullopt);
}

} // namespace
