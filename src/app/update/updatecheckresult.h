#pragma once

#include "app/update/updatefeed.h"

#include <QString>

#include <optional>

// The outcome of one update check, as the result dialog shows it.
struct UpdateCheckResult {
    enum class Kind { UpdateAvailable, UpToDate, Failed };
    // Where the answer comes from: the update feed, or the system's package manager for a packaged install.
    enum class Source { Feed, PackageManager };
    // A check refused because the user is typing or in the setup: error domain and code of that refusal.
    static inline const QString errorDomain = QStringLiteral("ltd.olvane.tessory.update");
    static constexpr int refusedWhileBusy = 1;
    // Neither a package manager nor a feed address to ask.
    static constexpr int noUpdateSource = 2;

    Kind kind = Kind::Failed;
    Source source = Source::Feed;
    QString currentVersion;
    // Present for UpdateAvailable and UpToDate from the feed.
    std::optional<UpdateFeed> feed;
    // For UpdateAvailable from the package manager: the version it would install.
    QString packageVersion;
    // For Failed: the reason, shown as it stands; errorCode is one of the codes above, else 0.
    QString error;
    int errorCode = 0;
    bool userInitiated = false;

    QString newVersion() const { return feed ? feed->version : packageVersion; }
};
