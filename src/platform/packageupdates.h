#pragma once

#include <QString>

#include <functional>
#include <optional>
#include <variant>

// The system's package manager, asked whether a newer version of the installed package is available.
class PackageUpdates {
public:
    struct Answer {
        // The newer version the package manager would install; none when the installed one is the newest.
        std::optional<QString> newerVersion;
    };
    // The answer, or why there is none (shown to the user as it stands).
    using Outcome = std::variant<Answer, QString>;
    using Completion = std::function<void(const Outcome&)>;

    virtual ~PackageUpdates() = default;
    // The completion runs once, on the caller's thread. A check the user asked for may ask the package manager to
    // refresh its sources in the foreground; an automatic one runs as a background task. A new check drops the one
    // under way.
    virtual void check(bool userInitiated, Completion completion) = 0;
};
