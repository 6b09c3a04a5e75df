#include "preview/inputpreviewmessage.h"

#include <cmath>

namespace {

qsizetype utf8Length(const QString& text)
{
    // Counts without allocating: surrogate pairs take four bytes, everything else by its code unit.
    qsizetype bytes = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < 0x80)
            bytes += 1;
        else if (c < 0x800)
            bytes += 2;
        else if (QChar::isHighSurrogate(c) && i + 1 < text.size() && QChar::isLowSurrogate(text.at(i + 1).unicode())) {
            bytes += 4;
            ++i;
        } else
            bytes += 3;
    }
    return bytes;
}

} // namespace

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
    const qsizetype idBytes = utf8Length(message.sessionID);
    if (idBytes < 1 || idBytes > maxSessionIdBytes)
        return std::nullopt;

    const double number = sequence.toDouble();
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
