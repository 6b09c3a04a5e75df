#include "config/diskmodel.h"

#include "platform/compactjson.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <functional>
#include <vector>

namespace {

// How one member of config.json is read and written. One more setting is one more row of the table below.
struct Member {
    QString name;
    // What its value must be, as the line that reports the member ignored says it.
    QString expected;
    // Whether a file without it is worth a line (the members that are always written).
    bool reportMissing = false;
    // Whether null reads as a missing member rather than as a wrong type.
    bool nullIsMissing = true;
    // Takes a present value into the model; false, leaving the model as it was, when its type is wrong.
    std::function<bool(const QJsonValue&, DiskModel&)> read;
    // The field when the member is missing; nothing to do when that is the field's default.
    std::function<void(DiskModel&)> missing;
    // The value to write; undefined when the member is left out.
    std::function<QJsonValue(const DiskModel&)> write;
};

template <typename T> using Field = T DiskModel::*;

// whenMissing: the value a file without the member gives; none for a member every file holds, whose absence is
// reported and leaves the default.
Member boolean(const QString& name, Field<bool> field, std::optional<bool> whenMissing, bool nullIsMissing)
{
    Member m { name, QStringLiteral("布尔值"), !whenMissing.has_value(), nullIsMissing,
        [field](const QJsonValue& value, DiskModel& model) {
            if (!value.isBool())
                return false;
            model.*field = value.toBool();
            return true;
        },
        nullptr, [field](const DiskModel& model) { return QJsonValue(model.*field); } };
    if (whenMissing)
        m.missing = [field, value = *whenMissing](DiskModel& model) { model.*field = value; };
    return m;
}

Member optionalBoolean(const QString& name, Field<std::optional<bool>> field)
{
    return { name, QStringLiteral("布尔值"), false, true,
        [field](const QJsonValue& value, DiskModel& model) {
            if (!value.isBool())
                return false;
            model.*field = value.toBool();
            return true;
        },
        nullptr,
        [field](const DiskModel& model) {
            return model.*field ? QJsonValue(*(model.*field)) : QJsonValue(QJsonValue::Undefined);
        } };
}

Member optionalText(const QString& name, Field<std::optional<QString>> field)
{
    return { name, QStringLiteral("字符串"), false, true,
        [field](const QJsonValue& value, DiskModel& model) {
            if (!value.isString())
                return false;
            model.*field = value.toString();
            return true;
        },
        nullptr,
        [field](const DiskModel& model) {
            return model.*field ? QJsonValue(*(model.*field)) : QJsonValue(QJsonValue::Undefined);
        } };
}

Member optionalTextList(const QString& name, Field<std::optional<QStringList>> field)
{
    return { name, QStringLiteral("字符串数组"), false, true,
        [field](const QJsonValue& value, DiskModel& model) {
            if (!value.isArray())
                return false;
            QStringList texts;
            for (const QJsonValue& item : value.toArray()) {
                if (!item.isString())
                    return false;
                texts.append(item.toString());
            }
            model.*field = texts;
            return true;
        },
        nullptr,
        [field](const DiskModel& model) {
            return model.*field ? QJsonValue(QJsonArray::fromStringList(*(model.*field)))
                                : QJsonValue(QJsonValue::Undefined);
        } };
}

Member serverMode()
{
    return { QStringLiteral("serverMode"), QStringLiteral("\"production\" 或 \"local\""), true, false,
        [](const QJsonValue& value, DiskModel& model) {
            if (value == QJsonValue(QStringLiteral("production")))
                model.serverMode = ServerMode::Production;
            else if (value == QJsonValue(QStringLiteral("local")))
                model.serverMode = ServerMode::Local;
            else
                return false;
            return true;
        },
        nullptr, [](const DiskModel& model) { return QJsonValue(serverModeRawText(model.serverMode)); } };
}

const std::vector<Member>& members()
{
    static const std::vector<Member> table {
        serverMode(),
        optionalText(QStringLiteral("customServerURL"), &DiskModel::customServerURL),
        boolean(QStringLiteral("autoStart"), &DiskModel::autoStart, std::nullopt, false),
        optionalTextList(QStringLiteral("selectedIPs"), &DiskModel::selectedIPs),
        // A file without the member predates the setting and keeps the relay on.
        boolean(QStringLiteral("cloudEnabled"), &DiskModel::cloudEnabled, true, false),
        boolean(QStringLiteral("didAcknowledgeTrayReminder"), &DiskModel::didAcknowledgeTrayReminder, false, true),
        boolean(QStringLiteral("hasReviewedLoginStartup"), &DiskModel::hasReviewedLoginStartup, false, true),
        optionalBoolean(QStringLiteral("typeKeys"), &DiskModel::typeKeys),
    };
    return table;
}

} // namespace

QString serverModeRawText(ServerMode mode)
{
    return mode == ServerMode::Local ? QStringLiteral("local") : QStringLiteral("production");
}

std::optional<DiskModel> DiskModel::decode(const QByteArray& json, QString* error, QStringList* ignored)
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

    // A member of the wrong type keeps the default of an installation without a file: a value nobody can read
    // turns nothing on.
    DiskModel model;
    model.otherMembers = document.object();
    for (const Member& member : members()) {
        const QJsonValue value = model.otherMembers.take(member.name);
        const bool missing = value.isUndefined() || (value.isNull() && member.nullIsMissing);
        if (missing) {
            if (member.missing)
                member.missing(model);
            if (member.reportMissing && ignored)
                ignored->append(member.name + QStringLiteral("（缺少）"));
        } else if (!member.read(value, model) && ignored) {
            ignored->append(member.name + QStringLiteral("（应为") + member.expected + QStringLiteral("）"));
        }
    }
    return model;
}

QByteArray DiskModel::encode() const
{
    QJsonObject object = otherMembers;
    for (const Member& member : members()) {
        const QJsonValue value = member.write(*this);
        if (value.isUndefined())
            object.remove(member.name);
        else
            object.insert(member.name, value);
    }
    return compactJson(object);
}
