#pragma once

#include "app/update/updatefeed.h"

#include <QString>

#include <optional>

// The outcome of one update check, as the result dialog shows it.
struct UpdateCheckResult {
    enum class Kind { UpdateAvailable, UpToDate, Failed };
    // A check refused because the user is typing or in the setup: error domain and code of that refusal.
    static inline const QString errorDomain = QStringLiteral("ltd.olvane.tessory.update");
    static constexpr int refusedWhileBusy = 1;

    Kind kind = Kind::Failed;
    QString currentVersion;
    // Present for UpdateAvailable and UpToDate.
    std::optional<UpdateFeed> feed;
    // For Failed: the reason, shown as it stands; errorCode is refusedWhileBusy for a refusal, else 0.
    QString error;
    int errorCode = 0;
    bool userInitiated = false;
};
