/*
 * Turns one JSON message from the relay into a RelayPayload: a preview, a clipboard image or a
 * text. The type field picks the branch, and each branch fills only its own fields. Nothing is
 * reported as an error: input that is not an object, or has an unknown type, gives back the
 * payload as constructed, and a field of the wrong JSON type counts as absent.
 */
#include "app/model/relaypayload.h"

#include "net/messageidlimit.h"
#include "net/strictbase64.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

std::optional<QString> stringAt(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    return value.isString() ? std::optional<QString>(value.toString()) : std::nullopt;
}

// Accepts a real JSON boolean only: 1 or "true" gives nullopt, which keeps "not said" apart from
// false.
std::optional<bool> boolAt(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    return value.isBool() ? std::optional<bool>(value.toBool()) : std::nullopt;
}

} // namespace

RelayPayload RelayPayload::read(const QByteArray& json)
{
    RelayPayload payload;
    const QJsonDocument document = QJsonDocument::fromJson(json);
    if (!document.isObject())
        return payload;
    const QJsonObject root = document.object();
    const std::optional<QString> type = stringAt(root, QStringLiteral("type"));
    if (!type)
        return payload;
    const QJsonValue dataValue = root.value(QStringLiteral("data"));
    // Becomes an empty object when data is missing or not an object, so the lookups below simply
    // find nothing.
    const QJsonObject data = dataValue.toObject();

    if (*type == QLatin1String("input_preview")) {
        payload.kind = Kind::Preview;
        if (dataValue.isObject())
            payload.preview = InputPreviewMessage::decode(data);
        return payload;
    }
    if (*type == QLatin1String("clipboard_image")) {
        payload.kind = Kind::Image;
        if (const auto base64 = stringAt(data, QStringLiteral("base64"))) {
            // The same rule as on the LAN: a line break or any stray character makes the whole text invalid.
            if (const auto decoded = strictBase64(*base64); decoded && !decoded->isEmpty())
                payload.imageBytes = *decoded;
        }
        return payload;
    }
    if (*type != QLatin1String("text"))
        return payload;

    // The id is checked before anything else is read, at a cost bounded by its limit; a text whose id can never
    // be accepted is ignored here rather than handed on.
    payload.messageId = stringAt(root, QStringLiteral("messageId")).value_or(QString());
    if (!MessageIdLimit::fits(payload.messageId)) {
        payload.messageId.clear();
        return payload;
    }
    payload.kind = Kind::Text;
    // The innermost text wins, then data.text, then the root's. Only presence counts: an empty
    // string inside data.data is kept even if data.text says "a".
    payload.text = stringAt(data.value(QStringLiteral("data")).toObject(), QStringLiteral("text"));
    if (!payload.text)
        payload.text = stringAt(data, QStringLiteral("text"));
    if (!payload.text)
        payload.text = stringAt(root, QStringLiteral("text"));
    payload.mode = stringAt(data, QStringLiteral("mode"));
    const QJsonValue optionsValue = data.value(QStringLiteral("options"));
    // An empty options object still sets payload.options, with three unset values; without an
    // object it stays unset. The values are passed by position, so their order must match
    // TextOptions.
    if (optionsValue.isObject()) {
        const QJsonObject options = optionsValue.toObject();
        payload.options = TextOptions { boolAt(options, QStringLiteral("autoNewline")),
            boolAt(options, QStringLiteral("paragraphSpace")), boolAt(options, QStringLiteral("pressEnter")) };
    }
    return payload;
}
