#include "platform/compactjson.h"

#include <QJsonDocument>

namespace {

QByteArray escapeByteOrderMarks(QByteArray json)
{
    // Outside strings compact JSON has only ASCII, so every occurrence of these bytes is inside a string.
    static const QByteArray raw("\xEF\xBB\xBF");
    if (json.contains(raw))
        json.replace(raw, QByteArrayLiteral("\\ufeff"));
    return json;
}

} // namespace

QByteArray compactJson(const QJsonObject& object)
{
    return escapeByteOrderMarks(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QByteArray compactJson(const QJsonArray& array)
{
    return escapeByteOrderMarks(QJsonDocument(array).toJson(QJsonDocument::Compact));
}
