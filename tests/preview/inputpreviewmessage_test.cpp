/*
 * Feeds JSON objects to InputPreviewMessage::decode and checks which it accepts and what it makes
 * of them. An empty optional means a refusal. Most cases are written as JSON text and go through
 * decodeJson; the length cases change one QJsonObject step by step, so that long strings can be
 * built. Each group also holds accepted input, which shows that the refusals come from the rule
 * under test.
 */
#include "preview/inputpreviewmessage.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

// Text that does not parse as a JSON object becomes an empty QJsonObject here, so a typo in a test
// literal looks just like a refusal by decode.
std::optional<InputPreviewMessage> decodeJson(const QByteArray& json)
{
    return InputPreviewMessage::decode(QJsonDocument::fromJson(json).object());
}

QByteArray withMember(const QByteArray& member)
{
    QByteArray base = R"({"sessionId":"s1","sequence":5,"text":"","visible":true,"listening":false)";
    // An empty member adds no comma either, which keeps the plain base valid JSON.
    return base + (member.isEmpty() ? "" : "," + member) + "}";
}

TEST(InputPreviewMessage, DecodesAWholeMessage)
{
    const auto message
        = decodeJson(R"({"sessionId":"会话","sequence":7.0,"text":"你好","visible":true,"listening":true,"extra":1})");
    ASSERT_TRUE(message);
    EXPECT_EQ(message->sessionID, QStringLiteral("会话"));
    EXPECT_EQ(message->sequence, 7);
    EXPECT_EQ(message->text, QStringLiteral("你好"));
    EXPECT_TRUE(message->visible);
    EXPECT_TRUE(message->listening);
}

TEST(InputPreviewMessage, SequenceRules)
{
    // Whole numbers from 1 to 2^53 - 1 pass, however they are written: "5.0" gives 5. Beyond that
    // bound a double no longer tells neighbouring integers apart.
    const struct {
        const char* sequence;
        std::optional<qint64> expected;
    } cases[] = {
        { "5.0", 5 },
        { "5.5", std::nullopt },
        { "0", std::nullopt },
        { "-1", std::nullopt },
        { "true", std::nullopt },
        { "\"5\"", std::nullopt },
        { "9007199254740991", 9007199254740991 },
        { "9007199254740992", std::nullopt },
        { "1e300", std::nullopt },
        { "null", std::nullopt },
    };
    for (const auto& c : cases) {
        const QByteArray json = QByteArray(R"({"sessionId":"s","sequence":)") + c.sequence
            + R"(,"text":"","visible":true,"listening":false})";
        const auto message = decodeJson(json);
        // Stops on a mismatch, so expected holds a value wherever the message does below.
        ASSERT_EQ(message.has_value(), c.expected.has_value()) << c.sequence;
        if (message) {
            EXPECT_EQ(message->sequence, *c.expected) << c.sequence;
        }
    }
}

TEST(InputPreviewMessage, ByteLimitsOnSessionIdAndText)
{
    QJsonObject object { { QStringLiteral("sequence"), 1 }, { QStringLiteral("text"), QString() },
        { QStringLiteral("visible"), true }, { QStringLiteral("listening"), false } };
    object[QStringLiteral("sessionId")] = QString(65, u'a');
    EXPECT_FALSE(InputPreviewMessage::decode(object));
    object[QStringLiteral("sessionId")] = QString(21, QChar(0x4E2D)); // 63 bytes
    EXPECT_TRUE(InputPreviewMessage::decode(object));
    object[QStringLiteral("sessionId")] = QString();
    EXPECT_FALSE(InputPreviewMessage::decode(object));

    // A valid id again; with the empty one left in, each text below would be refused whatever its
    // length.
    object[QStringLiteral("sessionId")] = QStringLiteral("s");
    object[QStringLiteral("text")] = QString(8192, u'x');
    EXPECT_TRUE(InputPreviewMessage::decode(object));
    // Still 8192 UTF-16 units, but é takes two bytes in UTF-8: 8191 + 2 = 8193. Counting
    // characters would let it through.
    object[QStringLiteral("text")] = QString(8191, u'x') + QStringLiteral("é"); // 8193 bytes
    EXPECT_FALSE(InputPreviewMessage::decode(object));
    object[QStringLiteral("text")] = QString(8188, u'x') + QString::fromUtf8("😀"); // 8192 bytes
    EXPECT_TRUE(InputPreviewMessage::decode(object));
}

TEST(InputPreviewMessage, RefusesMissingOrMistypedMembers)
{
    EXPECT_FALSE(decodeJson("{}"));
    EXPECT_TRUE(decodeJson(withMember("")));
    // The first five objects each lack one member, the other four each give one member the wrong
    // type. Mistyped sequences are among the cases of SequenceRules.
    for (const char* broken : { R"({"sequence":5,"text":"","visible":true,"listening":false})",
             R"({"sessionId":"s","text":"","visible":true,"listening":false})",
             R"({"sessionId":"s","sequence":5,"visible":true,"listening":false})",
             R"({"sessionId":"s","sequence":5,"text":"","listening":false})",
             R"({"sessionId":"s","sequence":5,"text":"","visible":true})",
             R"({"sessionId":5,"sequence":5,"text":"","visible":true,"listening":false})",
             R"({"sessionId":"s","sequence":5,"text":null,"visible":true,"listening":false})",
             R"({"sessionId":"s","sequence":5,"text":"","visible":1,"listening":false})",
             R"({"sessionId":"s","sequence":5,"text":"","visible":true,"listening":"no"})" }) {
        EXPECT_FALSE(decodeJson(broken)) << broken;
    }
}

} // namespace
