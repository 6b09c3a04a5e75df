/*
 * Turns the feed's JSON into an UpdateFeed and holds the address rules that the fetcher applies to
 * feed addresses and redirects as well. Parsing checks version, notes and download page in that
 * order, stops at the first broken rule, and fills the result only once all have passed.
 */
#include "app/update/updatefeed.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

constexpr qsizetype maxNotesChars = 20000;

bool fail(QString* error, const QString& reason)
{
    // A caller that does not want the reason may pass null.
    if (error)
        *error = reason;
    return false;
}

} // namespace

std::optional<UpdateFeed> UpdateFeed::parse(const QByteArray& json, QString* error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        fail(error, QStringLiteral("更新信息不是有效的 JSON 对象。"));
        return std::nullopt;
    }
    const QJsonObject object = document.object();
    const QJsonValue version = object.value(QStringLiteral("version"));
    const std::optional<SemanticVersion> parsed
        = version.isString() ? SemanticVersion::parse(version.toString()) : std::nullopt;
    if (!parsed) {
        fail(error, QStringLiteral("更新信息缺少有效的版本号。"));
        return std::nullopt;
    }
    const QJsonValue notes = object.value(QStringLiteral("notes"));
    // Notes may be absent or null and then end up empty; another type, such as a number, refuses
    // the feed.
    if (!notes.isUndefined() && !notes.isNull() && !notes.isString()) {
        fail(error, QStringLiteral("更新信息中的版本说明不是文本。"));
        return std::nullopt;
    }
    const QJsonValue page = object.value(QStringLiteral("downloadPage"));
    const QUrl pageUrl(page.toString(), QUrl::StrictMode);
    // Checked ahead of the general address rule, which would refuse it too but with the less
    // precise HTTPS message.
    if (hasUserInfo(pageUrl)) {
        fail(error, QStringLiteral("更新信息中的下载页面含有用户名或密码，已拒绝。"));
        return std::nullopt;
    }
    // A missing page reads as an empty string, and the isString test refuses it here.
    if (!page.isString() || !pageUrl.isValid() || !isAllowedAddress(pageUrl)) {
        fail(error, QStringLiteral("更新信息中的下载页面不是 HTTPS 地址。"));
        return std::nullopt;
    }
    UpdateFeed feed;
    feed.version = version.toString().trimmed();
    feed.parsedVersion = *parsed;
    // Overlong notes are cut, not refused.
    feed.notes = notes.toString().left(maxNotesChars);
    feed.downloadPage = pageUrl;
    return feed;
}

bool UpdateFeed::hasUserInfo(const QUrl& url)
{
    return !url.userName().isEmpty() || !url.password().isEmpty();
}

bool UpdateFeed::isAllowedAddress(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty() || hasUserInfo(url))
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    if (scheme != QLatin1String("http"))
        return false;
    if (url.host().compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(url.host());
    return !address.isNull() && address.isLoopback();
}
