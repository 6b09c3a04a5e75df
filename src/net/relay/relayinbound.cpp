/*
 * Parses one text frame from the relay into a RelayInbound, or into nothing. RelayInbound::parse
 * reads the outer object and its "type", then either hands the object to phoneMessage or match, or
 * builds the leave itself. A required member that is missing or of the wrong JSON type drops the
 * frame instead of giving a half-filled result. No state is kept between frames, so comparing the
 * ids with the current match or session is left to the caller.
 */
#include "net/relay/relayinbound.h"

#include "net/messageidlimit.h"
#include "platform/compactjson.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

const QString mobile = QStringLiteral("mobile");

// Absent and not-a-string both come out as nullopt, so a comparison such as "!= mobile" rejects
// either case.
std::optional<QString> stringMember(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    return value.isString() ? std::optional<QString>(value.toString()) : std::nullopt;
}

// Takes the object by value so that it can be emptied halfway through.
std::optional<RelayInbound> phoneMessage(QJsonObject message)
{
    const std::optional<QString> from = stringMember(message, QStringLiteral("fromDeviceId"));
    if (!from || from->isEmpty() || stringMember(message, QStringLiteral("fromDeviceType")) != mobile)
        return std::nullopt;

    RelayInbound inbound;
    inbound.kind = RelayInbound::Kind::PhoneMessage;
    inbound.deviceId = from;
    {
        // A string is forwarded as it came; an object or array is written back to compact JSON. A
        // number, a boolean, null or missing data drops the message.
        const QJsonValue data = message.value(QStringLiteral("data"));
        if (data.isString())
            inbound.payload = data.toString();
        else if (data.isObject())
            inbound.payload = QString::fromUtf8(compactJson(data.toObject()));
        else if (data.isArray())
            inbound.payload = QString::fromUtf8(compactJson(data.toArray()));
        else
            return std::nullopt;
    }
    // The outer message is done with: a large payload is not held twice while it is parsed again.
    message = QJsonObject();

    // A payload that is not a JSON object is still forwarded, only with inner absent.
    const QJsonDocument inner = QJsonDocument::fromJson(inbound.payload.toUtf8());
    if (inner.isObject()) {
        inbound.inner = inner.object();
        // Only a "text" is checked against the limit. A messageId that is missing or not a string
        // is checked as an empty string.
        if (inbound.inner->value(QStringLiteral("type")) == QJsonValue(QStringLiteral("text")))
            inbound.oversizedMessageId
                = !MessageIdLimit::fits(inbound.inner->value(QStringLiteral("messageId")).toString());
    }
    return inbound;
}

// Both match messages carry the same facts under different keys; joined selects which pair is
// read.
std::optional<RelayInbound> match(const QJsonObject& message, bool joined)
{
    const QJsonValue dataValue = message.value(QStringLiteral("data"));
    if (!dataValue.isObject())
        return std::nullopt;
    const QJsonObject data = dataValue.toObject();
    const QString typeKey = joined ? QStringLiteral("deviceType") : QStringLiteral("matchedDeviceType");
    const QString idKey = joined ? QStringLiteral("deviceId") : QStringLiteral("matchedDeviceId");
    const std::optional<QString> id = stringMember(data, idKey);
    if (stringMember(data, typeKey) != mobile || !id || id->isEmpty())
        return std::nullopt;

    RelayInbound inbound;
    inbound.kind = RelayInbound::Kind::Match;
    inbound.deviceId = id;
    // A join counts only together with the session it names; for device_matched requiredSessionId
    // stays absent.
    if (joined) {
        inbound.requiredSessionId = stringMember(data, QStringLiteral("sessionId"));
        if (!inbound.requiredSessionId)
            return std::nullopt;
    }
    return inbound;
}

} // namespace

std::optional<RelayInbound> RelayInbound::parse(const QString& text)
{
    QJsonObject message;
    {
        // The document shares its data with the object taken from it, so it must be gone before
        // phoneMessage can really free the outer message.
        const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
        if (!document.isObject())
            return std::nullopt;
        message = document.object();
    }
    const std::optional<QString> type = stringMember(message, QStringLiteral("type"));
    if (!type)
        return std::nullopt;

    if (*type == QLatin1String("message"))
        return phoneMessage(std::move(message));
    if (*type == QLatin1String("device_matched"))
        return match(message, false);
    if (*type == QLatin1String("device_joined"))
        return match(message, true);
    if (*type == QLatin1String("device_disconnected") || *type == QLatin1String("device_left")) {
        RelayInbound inbound;
        inbound.kind = Kind::Leave;
        // A leave that names no device is still returned, with deviceId absent;
        // RelayMatch::acceptLeave ignores such a one.
        const QJsonValue data = message.value(QStringLiteral("data"));
        if (data.isObject())
            inbound.deviceId = stringMember(data.toObject(), QStringLiteral("deviceId"));
        return inbound;
    }
    // heartbeat_request (never answered), heartbeat_response, connect_success and unknown types.
    return std::nullopt;
}

bool RelayInbound::isDeviceInfo() const
{
    return inner && inner->value(QStringLiteral("type")) == QJsonValue(QStringLiteral("device_info"));
}
