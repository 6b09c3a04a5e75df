// How the relay reads a device's message without building it: what it takes from the top level only, and the
// texts it must not take for an object at all.
#include "relaymessage.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    const char* json;
    bool object;
    const char* type;
    const char* target;
    bool namesSender;
};

TEST(RelayMessage, ReadsTheTopLevelOnly)
{
    const Case cases[] = {
        { R"({"type":"message","targetDeviceId":"pc-1","data":{"text":"你好"}})", true, "message", "pc-1", false },
        // Members of the same name further down are the data's, not the message's.
        { R"({"data":{"type":"x","targetDeviceId":"y","fromDeviceId":"z"},"type":"message"})", true, "message", "",
            false },
        { R"({"type":"message","fromDeviceId":"forged","data":1})", true, "message", "", true },
        { R"({"type":"message","fromDeviceType":"pc"})", true, "message", "", true },
        // A later member wins, as in any object reader; a type that is no string is none.
        { R"({"type":"heartbeat","type":"message"})", true, "message", "", false },
        { R"({"type":"message","type":7})", true, "", "", false },
        { R"({"type":["message"],"targetDeviceId":{"a":1}})", true, "", "", false },
        { R"({"type":"message","targetDeviceId":"a\"c\u00e9"})", true, "message", "a\"cé", false },
        // Integers of any length are kept as the device wrote them; a number beyond a double's range is no
        // JSON a reader of doubles takes, so the message is ignored, as it always was.
        { R"({"type":"message","m":123456789012345678901234567890})", true, "message", "", false },
        { R"({"type":"message","n":1e400})", false, "", "", false },
        { "  {\"type\":\"join_session\"}\r\n ", true, "join_session", "", false },
        // Not a JSON object: ignored.
        { "{not json", false, "", "", false },
        { "[1,2,3]", false, "", "", false },
        { "\"message\"", false, "", "", false },
        { R"({"type":"message"} {})", false, "", "", false },
        { R"({"type":"message",})", false, "", "", false },
        { R"({"type":NaN})", false, "", "", false },
        { "", false, "", "", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const QByteArray json(c.json);
        const RelayMessage message = RelayMessage::read(json);
        EXPECT_EQ(message.object, c.object);
        EXPECT_EQ(message.type, QByteArray(c.type));
        EXPECT_EQ(message.target, QString::fromUtf8(c.target));
        EXPECT_EQ(message.namesSender, c.namesSender);
        if (c.object)
            EXPECT_EQ(json.at(message.end), '}');
    }
}

// The reader takes a NUL for the end of its input: what follows it must not pass for whitespace after the object,
// or forwarding would append the sender's identity after it and the receiver get no JSON at all.
TEST(RelayMessage, ANulAfterOrInsideTheObjectIsNoObject)
{
    for (const QByteArray& json :
        { QByteArray("{\"type\":\"message\"}\0", 19), QByteArray("{\"type\":\"message\"}\0{\"a\":1}", 26),
            QByteArray("{\"type\":\"mess\0age\"}", 19), QByteArray("{\"type\":\"message\"} \0 ", 21) }) {
        SCOPED_TRACE(json.toPercentEncoding().toStdString());
        EXPECT_FALSE(RelayMessage::read(json).object);
    }
}

TEST(RelayMessage, DeepNestingCostsNoStack)
{
    const QByteArray json
        = "{\"type\":\"message\",\"data\":" + QByteArray(1'000'000, '[') + QByteArray(1'000'000, ']') + '}';
    const RelayMessage message = RelayMessage::read(json);
    EXPECT_TRUE(message.object);
    EXPECT_EQ(message.type, "message");
    EXPECT_FALSE(RelayMessage::read(QByteArray(1'000'000, '{')).object);
}

} // namespace
