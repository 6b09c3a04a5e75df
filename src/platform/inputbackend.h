#pragma once

#include "platform/clipboard.h"
#include "platform/frontmostapplication.h"
#include "platform/keyboardsynthesizer.h"
#include "platform/permissionprobe.h"

#include <memory>

// The set of seams through which received text reaches the desktop.
struct InputBackend {
    std::shared_ptr<KeyboardSynthesizer> keyboard;
    std::shared_ptr<Clipboard> clipboard;
    std::shared_ptr<FrontmostApplication> frontmost;
    std::shared_ptr<PermissionProbe> permission;
};
