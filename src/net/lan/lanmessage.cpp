/*
 * Turns a text frame's JSON into a LanMessage, choosing a decoder by the type field. Each decoder
 * works on a message that starts as Dropped and sets its kind only once the needed data has been
 * found, so an early return leaves it dropped. Log lines are gathered in the message rather than
 * written here, and they give sizes, counts and known mode names, not the phone's own strings.
 */
#include "net/lan/lanmessage.h"

#include "net/messageidlimit.h"
#include "net/strictbase64.h"
#include "platform/charactercount.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Missing and non-boolean values both give nullopt, which keeps "not said" apart from an explicit
// false.
std::optional<bool> optionalBool(const QJsonObject& object, const QString& name)
{
    const QJsonValue value = object.value(name);
    return value.isBool() ? std::optional<bool>(value.toBool()) : std::nullopt;
}

void decodeDeviceInfo(const QJsonObject& root, LanMessage& message)
{
    message.logLines << QStringLiteral(" 已收到手机身份信息");
    const QJsonValue data = root.value(QStringLiteral("data"));
    if (!data.isObject())
        return;
    const QJsonObject info = data.toObject();
    const QJsonValue name = info.value(QStringLiteral("deviceName"));
    message.kind = LanMessage::Kind::DeviceInfo;
    // Only a missing or non-string name is replaced; an empty string is kept as sent.
    message.deviceName = name.isString() ? name.toString() : QStringLiteral("未知设备");
    message.manufacturer = info.value(QStringLiteral("manufacturer")).toString();
    message.model = info.value(QStringLiteral("model")).toString();
}

void decodeText(const QJsonObject& root, LanMessage& message)
{
    // Checked first and at a bounded cost: an id far over the limit must not cost more than its own bytes.
    const QString messageId = root.value(QStringLiteral("messageId")).toString();
    if (!MessageIdLimit::fits(messageId)) {
        message.logLines
            << QStringLiteral(" text messageId 超过 %1 字 · 已拒绝（内容未记录）").arg(MessageIdLimit::maxCharacters);
        return;
    }
    const QJsonValue dataValue = root.value(QStringLiteral("data"));
    if (!dataValue.isObject()) {
        message.logLines << QStringLiteral(" text 消息缺 data 对象");
        return;
    }
    const QJsonObject data = dataValue.toObject();
    const QJsonValue text = data.value(QStringLiteral("text"));
    const QJsonValue optionsValue = data.value(QStringLiteral("options"));
    // Compared with the JSON boolean true, so the string "true" or the number 1 does not count. It
    // lets an empty text through as a bare press of Enter.
    const bool enterOnly
        = optionsValue.isObject() && optionsValue.toObject().value(QStringLiteral("pressEnter")) == true;
    if (!text.isString() || (text.toString().isEmpty() && !enterOnly)) {
        message.logLines << QStringLiteral(" text.data 无有效字符串 · 字段数 %1").arg(data.size());
        return;
    }

    message.kind = LanMessage::Kind::Text;
    message.text = text.toString();
    const QJsonValue mode = data.value(QStringLiteral("mode"));
    if (mode.isString())
        message.mode = mode.toString();
    message.messageId = messageId;

    // The phone's mode may be any string; only the two known names are logged as they are, so
    // nothing else it sends here gets into the log.
    QString label = QStringLiteral("-");
    if (message.mode)
        label = (*message.mode == QStringLiteral("clipboard") || *message.mode == QStringLiteral("keyboard"))
            ? *message.mode
            : QStringLiteral("other");
    message.characters = LanMessage::characterCount(message.text);
    message.logLines << QStringLiteral(" 收到 text · %1 字 · mode=%2（内容未记录）").arg(message.characters).arg(label);

    // An options object that is empty still gives a TextOptions, with three unset values; no
    // object leaves options unset.
    if (optionsValue.isObject()) {
        const QJsonObject options = optionsValue.toObject();
        message.options = TextOptions { optionalBool(options, QStringLiteral("autoNewline")),
            optionalBool(options, QStringLiteral("paragraphSpace")),
            optionalBool(options, QStringLiteral("pressEnter")) };
    }
}

void decodeImage(const QJsonObject& root, LanMessage& message)
{
    // toObject on anything but an object gives an empty one, so a missing data field ends up as a
    // non-string here and needs no check of its own.
    const QJsonValue base64 = root.value(QStringLiteral("data")).toObject().value(QStringLiteral("base64"));
    const std::optional<QByteArray> bytes = base64.isString() ? strictBase64(base64.toString()) : std::nullopt;
    if (!bytes || bytes->isEmpty()) {
        message.logLines << QStringLiteral(" clipboard_image 数据无效");
        return;
    }
    message.kind = LanMessage::Kind::Image;
    message.image = *bytes;
    message.logLines << QStringLiteral(" 收到图片 · %1 字节（内容未记录）").arg(message.image.size());
}

} // namespace

LanMessage LanMessage::decode(const QByteArray& payload)
{
    LanMessage message;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(payload, &error);
    // A failed parse gives a document whose object is empty, so this lookup can be made before the
    // error check.
    const QJsonValue type = document.object().value(QStringLiteral("type"));
    if (error.error != QJsonParseError::NoError || !document.isObject() || !type.isString()) {
        message.logLines << QStringLiteral(" JSON 解析失败或缺 type · %1 字节（内容未记录）").arg(payload.size());
        return message;
    }

    const QJsonObject root = document.object();
    const QString name = type.toString();
    if (name == QStringLiteral("device_info")) {
        decodeDeviceInfo(root, message);
    } else if (name == QStringLiteral("input_preview")) {
        const QJsonValue data = root.value(QStringLiteral("data"));
        if (data.isObject())
            message.preview = InputPreviewMessage::decode(data.toObject());
        // handleMessage dereferences preview for this kind, so the kind must not be set without
        // one.
        if (message.preview)
            message.kind = Kind::InputPreview;
    } else if (name == QStringLiteral("text")) {
        decodeText(root, message);
    } else if (name == QStringLiteral("clipboard_image")) {
        decodeImage(root, message);
    } else if (name == QStringLiteral("heartbeat") || name == QStringLiteral("control")) {
        message.kind = Kind::Ignored;
    } else {
        message.logLines << QStringLiteral(" 未知消息类型 · 名称长度 %1").arg(characterCount(name));
    }
    return message;
}

qsizetype LanMessage::characterCount(const QString& text)
{
    // The leading colons select the free function; without them the method would call itself
    // without end.
    return ::characterCount(text);
}
