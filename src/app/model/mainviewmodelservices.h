#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class AppConfig;
class AppHost;
class Clock;
class ImageClipboard;
class InstanceLauncher;
class LanAddressDiscovery;
class LanServer;
class LoginItem;
class NotificationCenter;
class PermissionGate;
class PreviewOverlay;
class RelayConnection;
class TextDelivery;
class UpdaterControl;

// Everything the coordinator works with, handed in so that tests can replace each piece. The factories are called
// once, in the order of construction; the other pointers must outlive the coordinator (updater may be null).
struct MainViewModelServices {
    Clock* clock = nullptr;
    AppConfig* config = nullptr;
    PermissionGate* permission = nullptr;
    LanAddressDiscovery* addresses = nullptr;
    ImageClipboard* imageClipboard = nullptr;
    NotificationCenter* notifications = nullptr;
    LoginItem* loginItem = nullptr;
    InstanceLauncher* launcher = nullptr;
    AppHost* host = nullptr;
    UpdaterControl* updater = nullptr;

    std::function<std::unique_ptr<TextDelivery>()> makeTextInput;
    std::function<std::unique_ptr<PreviewOverlay>()> makeOverlay;
    std::function<std::unique_ptr<LanServer>()> makeLocalServer;
    std::function<std::unique_ptr<RelayConnection>()> makeRelay;

    // The LAN server's port.
    quint16 port = 8888;
    // Where the restart hand-off leaves its marker ("accessibility-restart.pending" beside config.json).
    QString restartMarkerPath;
    // The folders Tessory writes to (settings, device id, delivery receipts); checked once at start.
    QStringList storageFolders;
    // The desktop's host name in the pairing code.
    QString computerName;
    // The trusted-phones file; empty keeps the list in memory.
    QString trustedPhonesPath;
    // Where the browser page's token is kept; empty: a token for the run only.
    QString browserTokenFile;
};
