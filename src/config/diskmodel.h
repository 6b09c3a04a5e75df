#pragma once

#include <QByteArray>
#include <QJsonObject>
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
    // Members this version does not know (written by a newer one, or by hand), written back as they were.
    QJsonObject otherMembers;

    bool operator==(const DiskModel&) const = default;

    // Decodes config.json member by member: a member of the wrong type keeps its field's default and is named in
    // *ignored ("typeKeys（应为布尔值）"), the others still count. Only a file that is no JSON object is refused, with
    // the reason in *error.
    static std::optional<DiskModel> decode(const QByteArray& json, QString* error, QStringList* ignored = nullptr);
    QByteArray encode() const;
};

QString serverModeRawText(ServerMode mode);
