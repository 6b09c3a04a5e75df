#pragma once

#include "platform/frontmostapplication.h"

#include <QString>

// The paste shortcut of an application by the names its window gives: X11's WM_CLASS instance and class, a
// Wayland app_id, a compositor's resource class. Terminal emulators do not take Ctrl+V.
PasteShortcut pasteShortcutFor(const QString& name, const QString& otherName = {});
