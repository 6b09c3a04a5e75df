/*
 * Declares the owner of the process-wide services. The constructor builds them, services() lends
 * them to the coordinator, and the accessors give the shell the same objects for its own use.
 * References and pointers obtained here are valid only while the wiring lives.
 */
#pragma once

#include "app/model/mainviewmodelservices.h"
#include "app/shell/commandlineoptions.h"
#include "platform/inputbackend.h"
#include "platform/inputbackendfactory.h"

#include <memory>

class AppHost;
class ImageClipboard;
class InstanceLauncher;
class LoginItem;
class NotificationCenter;
class PermissionGate;
class TextInputService;
class UpdateAnnouncer;
class WebsiteUpdater;

// Builds the real services behind the coordinator's interfaces and keeps the process-wide pieces they share.
class ServiceWiring {
public:
    ServiceWiring(const CommandLineOptions& options, const InputChoice& input, bool headless);
    ~ServiceWiring();

    MainViewModelServices services();
    NotificationCenter& notifications() { return *m_notifications; }
    WebsiteUpdater& updater() { return *m_updater; }
    UpdateAnnouncer& updateAnnouncer() { return *m_updateAnnouncer; }
    LoginItem& loginItem() { return *m_loginItem; }
    // The delivery service, once the coordinator has created it.
    TextInputService* textInput() const { return m_textInput; }

private:
    CommandLineOptions m_options;
    bool m_headless;
    // This order matters: members are built from top to bottom and destroyed in reverse, so the
    // announcer goes before the updater and the notifications it refers to.
    InputBackend m_backend;
    std::unique_ptr<AppHost> m_host;
    std::unique_ptr<PermissionGate> m_permission;
    std::unique_ptr<ImageClipboard> m_imageClipboard;
    std::unique_ptr<NotificationCenter> m_notifications;
    std::unique_ptr<LoginItem> m_loginItem;
    std::unique_ptr<InstanceLauncher> m_launcher;
    std::unique_ptr<WebsiteUpdater> m_updater;
    std::unique_ptr<UpdateAnnouncer> m_updateAnnouncer;
    // Borrowed, never deleted here: the service belongs to the adapter that makeTextInput
    // returned.
    TextInputService* m_textInput = nullptr;
};
