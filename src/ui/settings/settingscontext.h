#pragma once

#include <QPointer>
#include <QString>

class AppConfig;
class LanAddressDiscovery;
class LogBuffer;
class LoginItem;
class MainViewModel;
class PermissionStatus;
class UpdateAnnouncer;
class WebsiteUpdater;

// What the settings pages read and change; every pointer outlives the settings window (the updater and its
// announcer may be null).
struct SettingsContext {
    QPointer<MainViewModel> model;
    AppConfig* config = nullptr;
    LoginItem* loginItem = nullptr;
    WebsiteUpdater* updater = nullptr;
    UpdateAnnouncer* announcer = nullptr;
    LanAddressDiscovery* addresses = nullptr;
    LogBuffer* log = nullptr;
    PermissionStatus* permission = nullptr;
    QString shortVersion;
    QString buildVersion;
};
