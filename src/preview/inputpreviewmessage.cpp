/*
 * Turns a preview's JSON object into a typed message or nothing: types are checked first, then
 * limits, so a caller never receives a half-filled message.
 */
#include "preview/inputpreviewmessage.h"

#include "platform/utf8length.h"

#include <cmath>

std::optional<InputPreviewMessage> InputPreviewMessage::decode(const QJsonObject& data)
{
    if (data.isEmpty())
        return std::nullopt;

    const QJsonValue sessionId = data.value(QStringLiteral("sessionId"));
    const QJsonValue sequence = data.value(QStringLiteral("sequence"));
    const QJsonValue text = data.value(QStringLiteral("text"));
    const QJsonValue visible = data.value(QStringLiteral("visible"));
    const QJsonValue listening = data.value(QStringLiteral("listening"));
    if (!sessionId.isString() || !sequence.isDouble() || !text.isString() || !visible.isBool() || !listening.isBool())
        return std::nullopt;

    InputPreviewMessage message;
    message.sessionID = sessionId.toString();
    // The limits count UTF-8 bytes, not QChars: 22 characters of three bytes each make 66 and are
    // refused.
    const qint64 idBytes = utf8Length(message.sessionID);
    if (idBytes < 1 || idBytes > maxSessionIdBytes)
        return std::nullopt;

    const double number = sequence.toDouble();
    // Doubles hold whole numbers up to maxSequence exactly, so the cast below loses nothing. 1.5
    // fails because it rounds to 2; 0 fails because a session's state starts at 0 and takes only
    // larger numbers.
    if (!std::isfinite(number) || number != std::round(number) || number < 1 || number > double(maxSequence))
        return std::nullopt;
    message.sequence = qint64(number);

    message.text = text.toString();
    if (utf8Length(message.text) > maxTextBytes)
        return std::nullopt;
    message.visible = visible.toBool();
    message.listening = listening.toBool();
    return message;
}
