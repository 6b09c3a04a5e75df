#pragma once

#include "delivery/permissionstatus.h"
#include "delivery/textinputservice.h"
#include "platform/clock.h"
#include "platform/x11/x11clipboard.h"
#include "platform/x11/x11frontmostapplication.h"
#include "platform/x11/x11keyboardsynthesizer.h"
#include "platform/x11/x11permissionprobe.h"
#include "support/testsupport.h"

#include <memory>

// Delivery as tessory runs it on X11: the real keyboard, focus and clipboard, the service, and a permission check
// that has already answered.
struct X11DeliveryStack {
    bool typeKeys = false;
    std::shared_ptr<X11KeyboardSynthesizer> keyboard;
    std::shared_ptr<X11FrontmostApplication> frontmost;
    std::unique_ptr<PermissionStatus> permission;
    std::unique_ptr<TextInputService> service;

    // False when the display cannot synthesise keys or the first permission check never answered.
    bool startDelivery(const QString& journalPath)
    {
        keyboard = std::make_shared<X11KeyboardSynthesizer>();
        if (!keyboard->isValid())
            return false;
        frontmost = std::make_shared<X11FrontmostApplication>();
        InputBackend backend { keyboard, std::make_shared<X11Clipboard>(), frontmost,
            std::make_shared<X11PermissionProbe>() };
        permission = std::make_unique<PermissionStatus>(backend.permission, Clock::system());
        TextInputService::Dependencies dependencies;
        dependencies.permission = permission.get();
        dependencies.journalPath = journalPath;
        dependencies.typeKeysSetting = [this] { return typeKeys; };
        service = std::make_unique<TextInputService>(backend, dependencies);
        bool checked = false;
        auto check = [&]() -> QCoro::Task<void> {
            co_await permission->refreshPermissionStatus();
            checked = true;
        };
        check();
        return TestSupport::waitUntil([&] { return checked; });
    }

    // The service first: it restores the keymap through the keyboard as it stops.
    void stopDelivery()
    {
        service.reset();
        keyboard.reset();
    }
};
