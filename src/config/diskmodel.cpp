#include "config/diskmodel.h"

#include "platform/compactjson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// A member that may be absent (and, where allowed, null) but must otherwise have the expected type.
enum class Presence { Absent, Present, WrongType };

Presence optionalMember(const QJsonObject& object, const QString& key, QJsonValue::Type type, bool nullIsAbsent)
{
    const auto it = object.constFind(key);
    if (it == object.constEnd())
        return Presence::Absent;
    if (it->isNull() && nullIsAbsent)
        return Presence::Absent;
    return it->type() == type ? Presence::Present : Presence::WrongType;
}

} // namespace

QString serverModeRawText(ServerMode mode)
{
    return mode == ServerMode::Local ? QStringLiteral("local") : QStringLiteral("production");
}

std::optional<DiskModel> DiskModel::decode(const QByteArray& json, QString* error)
{
    auto fail = [error](const QString& reason) -> std::optional<DiskModel> {
        if (error)
            *error = reason;
        return std::nullopt;
    };

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return fail(QStringLiteral("not valid JSON: ") + parseError.errorString());
    if (!document.isObject())
        return fail(QStringLiteral("the top level is not an object"));
    const QJsonObject object = document.object();

    // Every broken rule is named at once, so that a hand-edited file is mended in one go.
    QStringList problems;
    auto problem = [&problems](const QString& reason) { problems << reason; };
    DiskModel model;
    const QJsonValue mode = object.value(QStringLiteral("serverMode"));
    if (mode == QJsonValue(QStringLiteral("production")))
        model.serverMode = ServerMode::Production;
    else if (mode == QJsonValue(QStringLiteral("local")))
        model.serverMode = ServerMode::Local;
    else
        problem(QStringLiteral("serverMode is missing or not \"production\" or \"local\""));

    switch (optionalMember(object, QStringLiteral("customServerURL"), QJsonValue::String, true)) {
    case Presence::WrongType:
        problem(QStringLiteral("customServerURL is not a string"));
        break;
    case Presence::Present:
        model.customServerURL = object.value(QStringLiteral("customServerURL")).toString();
        break;
    case Presence::Absent:
        break;
    }

    const QJsonValue autoStart = object.value(QStringLiteral("autoStart"));
    if (!autoStart.isBool())
        problem(QStringLiteral("autoStart is missing or not a boolean"));
    model.autoStart = autoStart.toBool();

    switch (optionalMember(object, QStringLiteral("selectedIPs"), QJsonValue::Array, true)) {
    case Presence::WrongType:
        problem(QStringLiteral("selectedIPs is not an array"));
        break;
    case Presence::Present: {
        QStringList ips;
        for (const QJsonValue& ip : object.value(QStringLiteral("selectedIPs")).toArray()) {
            if (!ip.isString()) {
                problem(QStringLiteral("selectedIPs holds a value that is not a string"));
                break;
            }
            ips.append(ip.toString());
        }
        model.selectedIPs = ips;
        break;
    }
    case Presence::Absent:
        break;
    }

    // A file without the member predates the setting and keeps the relay on; null is no boolean.
    switch (optionalMember(object, QStringLiteral("cloudEnabled"), QJsonValue::Bool, false)) {
    case Presence::WrongType:
        problem(QStringLiteral("cloudEnabled is not a boolean"));
        break;
    case Presence::Present:
        model.cloudEnabled = object.value(QStringLiteral("cloudEnabled")).toBool();
        break;
    case Presence::Absent:
        model.cloudEnabled = true;
        break;
    }

    const std::pair<const char*, bool*> flags[] = {
        { "didAcknowledgeTrayReminder", &model.didAcknowledgeTrayReminder },
        { "hasReviewedLoginStartup", &model.hasReviewedLoginStartup },
    };
    for (const auto& [name, field] : flags) {
        const QString key = QString::fromLatin1(name);
        switch (optionalMember(object, key, QJsonValue::Bool, true)) {
        case Presence::WrongType:
            problem(key + QStringLiteral(" is not a boolean"));
            break;
        case Presence::Present:
            *field = object.value(key).toBool();
            break;
        case Presence::Absent:
            *field = false;
            break;
        }
    }

    const std::pair<const char*, std::optional<bool>*> optionalFlags[] = {
        { "typeKeys", &model.typeKeys },
        { "requirePhoneApproval", &model.requirePhoneApproval },
    };
    for (const auto& [name, field] : optionalFlags) {
        const QString key = QString::fromLatin1(name);
        switch (optionalMember(object, key, QJsonValue::Bool, true)) {
        case Presence::WrongType:
            problem(key + QStringLiteral(" is not a boolean"));
            break;
        case Presence::Present:
            *field = object.value(key).toBool();
            break;
        case Presence::Absent:
            break;
        }
    }
    if (!problems.isEmpty())
        return fail(problems.join(QStringLiteral("; ")));
    return model;
}

QByteArray DiskModel::encode() const
{
    QJsonObject object;
    object.insert(QStringLiteral("serverMode"), serverModeRawText(serverMode));
    if (customServerURL)
        object.insert(QStringLiteral("customServerURL"), *customServerURL);
    object.insert(QStringLiteral("autoStart"), autoStart);
    if (selectedIPs)
        object.insert(QStringLiteral("selectedIPs"), QJsonArray::fromStringList(*selectedIPs));
    object.insert(QStringLiteral("cloudEnabled"), cloudEnabled);
    object.insert(QStringLiteral("didAcknowledgeTrayReminder"), didAcknowledgeTrayReminder);
    object.insert(QStringLiteral("hasReviewedLoginStartup"), hasReviewedLoginStartup);
    if (typeKeys)
        object.insert(QStringLiteral("typeKeys"), *typeKeys);
    if (requirePhoneApproval)
        object.insert(QStringLiteral("requirePhoneApproval"), *requirePhoneApproval);
    return compactJson(object);
}
