#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

enum class ServerMode { Production, Local };

// The persisted settings; the defaults are those of an installation without a config.json.
struct DiskModel {
    ServerMode serverMode = ServerMode::Production;
    std::optional<QString> customServerURL;
    bool autoStart = true;
    std::optional<QStringList> selectedIPs;
    bool cloudEnabled = false;
    bool didAcknowledgeTrayReminder = false;
    bool hasReviewedLoginStartup = false;
    // Type paste-mode texts key by key, for targets that share no clipboard with this desktop.
    std::optional<bool> typeKeys;
    // A phone not yet allowed must wait for the user's yes before its texts are typed; absent means true.
    std::optional<bool> requirePhoneApproval;

    bool operator==(const DiskModel&) const = default;

    // Decodes config.json; any rule broken rejects the whole file, with the reason in *error.
    static std::optional<DiskModel> decode(const QByteArray& json, QString* error);
    QByteArray encode() const;
};

QString serverModeRawText(ServerMode mode);
