#pragma once

#include "app/update/semanticversion.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

// What the update feed announces: one JSON object
// {"version": "1.4.0", "notes": "…", "downloadPage": "https://…"}; other members are ignored.
struct UpdateFeed {
    QString version;
    SemanticVersion parsedVersion;
    QString notes;
    QUrl downloadPage;

    // Any rule broken refuses the whole feed, with the reason (Chinese, shown to the user) in *error.
    static std::optional<UpdateFeed> parse(const QByteArray& json, QString* error);

    // Feeds and download pages are fetched or opened only over HTTPS, or over plain HTTP on this machine, and never
    // with a user name or password: "https://tessory.app@example.org/" leads to example.org.
    static bool isAllowedAddress(const QUrl& url);
    static bool hasUserInfo(const QUrl& url);
};
