#pragma once

#include "config/diskmodel.h"
#include "config/userdefaults.h"

#include <QMutex>
#include <QObject>

#include <functional>

// The user's settings, kept in config.json and written through on every change; callable from any thread.
// The stable relay device identifier lives apart from the file, in the user defaults.
class AppConfig : public QObject {
    Q_OBJECT
public:
    static inline const QString defaultProductionRelayURL = QStringLiteral("wss://relay.tessory.app");

    // The process-wide instance, on the XDG paths.
    static AppConfig& shared();

    AppConfig(const QString& configurationFilePath, const QString& userDefaultsFilePath, QObject* parent = nullptr);

    ServerMode serverMode() const;
    void setServerMode(ServerMode mode);
    bool autoStart() const;
    void setAutoStart(bool value);
    void setAutoStartReviewed(bool autoStart);
    bool hasReviewedLoginStartup() const;
    bool cloudEnabled() const;
    void setCloudEnabled(bool value);
    std::optional<QStringList> selectedIPs() const;
    void setSelectedIPs(const std::optional<QStringList>& ips);
    bool didAcknowledgeTrayReminder() const;
    void setDidAcknowledgeTrayReminder(bool value);
    bool typeKeys() const;
    void setTypeKeys(bool value);
    // Whether a phone the user has not allowed must wait for a yes (default true).
    bool requirePhoneApproval() const;
    void setRequirePhoneApproval(bool value);

    // A relay address that overrides serverMode; absent or empty means none.
    std::optional<QString> customServerURL() const;
    void setCustomServerURL(const std::optional<QString>& url);

    QString serverURL() const;
    QString stableRelayDeviceId();
    // The key that proves this desktop to the relay: made once, kept in its own 0600 file, never logged or shown.
    QString relayDesktopKey();
    // The production relay endpoint, a setting of the user defaults ("productionRelayURL").
    QString productionRelayURL() const;
    // The update feed, a setting of the user defaults ("updateFeedURL"); empty (no feed) until the user sets one.
    QString updateFeedURL() const;
    // Whether updates are looked for once a day, and when the last look ended (wall-clock ms, 0 for never);
    // both kept in the user defaults, as the update checker's own preferences.
    bool automaticUpdateChecks() const;
    void setAutomaticUpdateChecks(bool enabled);
    qint64 lastUpdateCheckMs() const;
    void setLastUpdateCheckMs(qint64 ms);
    // When the very first automatic check is due even if no phone has connected by then (0 for not yet set).
    qint64 firstUpdateCheckDueMs() const;
    void setFirstUpdateCheckDueMs(qint64 ms);
    QString configurationFileURL() const { return m_configurationPath; }
    DiskModel snapshot() const;

Q_SIGNALS:
    void trayReminderPreferenceDidChange();

private:
    void load();
    void update(const std::function<void(DiskModel&)>& change);
    void save();
    QString productionRelayURLLocked() const;

    mutable QMutex m_lock;
    const QString m_configurationPath;
    DiskModel m_model;
    UserDefaults m_defaults;
    // Beside the user defaults: relay-desktop-key.
    const QString m_relayDesktopKeyPath;
    QString m_relayDesktopKey;
};
