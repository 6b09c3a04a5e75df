/*
 * Feeds JSON to LanMessage::decode() and checks what comes out: the kind, the fields that belong
 * to it and the log lines. One table covers the choice of kind together with the exact log text,
 * and the later tests look at the decoded fields. In the expected log lines, sizes, counts and a
 * few fixed words stand in for what the sender wrote.
 */
#include "net/lan/lanmessage.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Kind = LanMessage::Kind;

struct Case {
    const char* name;
    QByteArray json;
    // Dropped is for input that cannot be used, Ignored for known types that need no action, such
    // as control, which is accepted here even with 5 as its data.
    Kind kind;
    // Compared as a whole list, so an empty one demands silence: heartbeat, control and every
    // input_preview row, valid or not, log nothing.
    QStringList logLines;
};

} // namespace

TEST(LanMessage, DispatchesAndLogsWithoutContent)
{
    // Logged sizes follow from the input: [1,2] is 5 bytes, and the unknown type abc appears only
    // as its length, 3. Text length counts graphemes, so e with a combining accent, an emoji with
    // a skin tone and one Chinese character make 3. Twelve base64 characters with one padding sign
    // give an image of 8 bytes. Empty text passes only when pressEnter is a real boolean true. A
    // messageId may have 128 characters but not 129. A preview's sequence may be written 3.0 but
    // not true, and 8193 characters of preview text are too many.
    const std::vector<Case> cases {
        { "top-level array", "[1,2]", Kind::Dropped,
            { QStringLiteral(" JSON 解析失败或缺 type · 5 字节（内容未记录）") } },
        { "not JSON", "{secret", Kind::Dropped, { QStringLiteral(" JSON 解析失败或缺 type · 7 字节（内容未记录）") } },
        { "type not a string", R"({"type":3})", Kind::Dropped,
            { QStringLiteral(" JSON 解析失败或缺 type · 10 字节（内容未记录）") } },
        { "unknown type", R"({"type":"abc","data":{"text":"secret"}})", Kind::Dropped,
            { QStringLiteral(" 未知消息类型 · 名称长度 3") } },
        { "type compared with case", R"({"type":"Text","data":{"text":"x"}})", Kind::Dropped,
            { QStringLiteral(" 未知消息类型 · 名称长度 4") } },
        { "heartbeat", R"({"type":"heartbeat"})", Kind::Ignored, {} },
        { "control", R"({"type":"control","data":5})", Kind::Ignored, {} },
        { "text without data", R"({"type":"text"})", Kind::Dropped, { QStringLiteral(" text 消息缺 data 对象") } },
        { "text without string", R"({"type":"text","data":{"text":5,"mode":"x"}})", Kind::Dropped,
            { QStringLiteral(" text.data 无有效字符串 · 字段数 2") } },
        { "empty text without pressEnter", R"({"type":"text","data":{"text":""}})", Kind::Dropped,
            { QStringLiteral(" text.data 无有效字符串 · 字段数 1") } },
        { "empty text, pressEnter false", R"({"type":"text","data":{"text":"","options":{"pressEnter":false}}})",
            Kind::Dropped, { QStringLiteral(" text.data 无有效字符串 · 字段数 2") } },
        { "empty text, pressEnter as a string", R"({"type":"text","data":{"text":"","options":{"pressEnter":"true"}}})",
            Kind::Dropped, { QStringLiteral(" text.data 无有效字符串 · 字段数 2") } },
        { "Enter alone", R"({"type":"text","data":{"text":"","options":{"pressEnter":true}}})", Kind::Text,
            { QStringLiteral(" 收到 text · 0 字 · mode=-（内容未记录）") } },
        { "graphemes counted", R"({"type":"text","data":{"text":"e\u0301👍🏽中","mode":"keyboard"}})", Kind::Text,
            { QStringLiteral(" 收到 text · 3 字 · mode=keyboard（内容未记录）") } },
        { "clipboard mode", R"({"type":"text","data":{"text":"ab","mode":"clipboard"}})", Kind::Text,
            { QStringLiteral(" 收到 text · 2 字 · mode=clipboard（内容未记录）") } },
        { "other mode", R"({"type":"text","data":{"text":"ab","mode":"Keyboard"}})", Kind::Text,
            { QStringLiteral(" 收到 text · 2 字 · mode=other（内容未记录）") } },
        { "messageId of 128 characters",
            R"({"type":"text","messageId":")" + QByteArray(128, 'i') + R"(","data":{"text":"ab"}})", Kind::Text,
            { QStringLiteral(" 收到 text · 2 字 · mode=-（内容未记录）") } },
        // Refused before the text is looked at, so the missing data is not even reported.
        { "messageId of 129 characters", R"({"type":"text","messageId":")" + QByteArray(129, 'i') + R"("})",
            Kind::Dropped, { QStringLiteral(" text messageId 超过 128 字 · 已拒绝（内容未记录）") } },
        { "device_info without data", R"({"type":"device_info"})", Kind::Dropped,
            { QStringLiteral(" 已收到手机身份信息") } },
        { "device_info", R"({"type":"device_info","data":{}})", Kind::DeviceInfo,
            { QStringLiteral(" 已收到手机身份信息") } },
        { "image", R"({"type":"clipboard_image","data":{"base64":"iVBORw0KGgo="}})", Kind::Image,
            { QStringLiteral(" 收到图片 · 8 字节（内容未记录）") } },
        { "image with a line break", R"({"type":"clipboard_image","data":{"base64":"iVBO\nRw0KGgo="}})", Kind::Dropped,
            { QStringLiteral(" clipboard_image 数据无效") } },
        { "image without padding", R"({"type":"clipboard_image","data":{"base64":"iVBORw0KGgo"}})", Kind::Dropped,
            { QStringLiteral(" clipboard_image 数据无效") } },
        { "image with padding inside", R"({"type":"clipboard_image","data":{"base64":"iV==Rw0KGgo="}})", Kind::Dropped,
            { QStringLiteral(" clipboard_image 数据无效") } },
        { "image of zero bytes", R"({"type":"clipboard_image","data":{"base64":""}})", Kind::Dropped,
            { QStringLiteral(" clipboard_image 数据无效") } },
        { "image without data", R"({"type":"clipboard_image"})", Kind::Dropped,
            { QStringLiteral(" clipboard_image 数据无效") } },
        { "preview",
            R"({"type":"input_preview","data":{"sessionId":"s","sequence":3.0,"text":"","visible":true,"listening":false}})",
            Kind::InputPreview, {} },
        { "preview over the text limit",
            R"({"type":"input_preview","data":{"sessionId":"s","sequence":1,"text":")" + QByteArray(8193, 'x')
                + R"(","visible":true,"listening":true}})",
            Kind::Dropped, {} },
        { "preview with a boolean sequence",
            R"({"type":"input_preview","data":{"sessionId":"s","sequence":true,"text":"","visible":true,"listening":true}})",
            Kind::Dropped, {} },
        { "preview data not an object", R"({"type":"input_preview","data":[1]})", Kind::Dropped, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LanMessage message = LanMessage::decode(c.json);
        // The kind is checked apart from the log because the two can differ: device_info without
        // data logs the same line as a good one and is still dropped.
        EXPECT_EQ(message.kind, c.kind);
        EXPECT_EQ(message.logLines, c.logLines);
        // Two rows plant the word secret in their input, one in broken JSON and one under an
        // unknown type, to show that neither path quotes it.
        for (const QString& line : message.logLines)
            EXPECT_FALSE(line.contains(QStringLiteral("secret")));
    }
}

TEST(LanMessage, TextCarriesModeOptionsAndMessageId)
{
    // pressEnter is present but is a string, so it decodes like the absent paragraphSpace: no
    // value, rather than false. The mode is kept as sent, even though it is neither keyboard nor
    // clipboard.
    const LanMessage full = LanMessage::decode(
        R"({"type":"text","messageId":"M-1","data":{"text":"hi","mode":"paste","options":{"autoNewline":true,"pressEnter":"yes"}}})");
    ASSERT_EQ(full.kind, Kind::Text);
    EXPECT_EQ(full.text, QStringLiteral("hi"));
    EXPECT_EQ(full.mode, QStringLiteral("paste"));
    EXPECT_EQ(full.messageId, QStringLiteral("M-1"));
    // ASSERT, since the lines below dereference the optional.
    ASSERT_TRUE(full.options);
    EXPECT_EQ(full.options->autoNewline, true);
    EXPECT_EQ(full.options->paragraphSpace, std::nullopt);
    EXPECT_EQ(full.options->pressEnter, std::nullopt);

    // An options array means no options, unlike an empty object; a non-string messageId means none.
    const LanMessage array
        = LanMessage::decode(R"({"type":"text","messageId":7,"data":{"text":"hi","options":[true],"mode":1}})");
    EXPECT_FALSE(array.options);
    EXPECT_FALSE(array.mode);
    EXPECT_TRUE(array.messageId.isEmpty());
    const LanMessage empty = LanMessage::decode(R"({"type":"text","data":{"text":"hi","options":{}}})");
    ASSERT_TRUE(empty.options);
    // Present with nothing set, which a receiver can tell apart from no options at all.
    EXPECT_EQ(*empty.options, TextOptions {});
}

TEST(LanMessage, DeviceInfoFillsDefaults)
{
    // The name is absent and the manufacturer is a number. The name falls back to a fixed label
    // while the manufacturer becomes empty, and the valid model next to them is still read.
    const LanMessage unnamed = LanMessage::decode(R"({"type":"device_info","data":{"model":"X1","manufacturer":5}})");
    EXPECT_EQ(unnamed.deviceName, QStringLiteral("未知设备"));
    EXPECT_EQ(unnamed.manufacturer, QString());
    EXPECT_EQ(unnamed.model, QStringLiteral("X1"));
}
