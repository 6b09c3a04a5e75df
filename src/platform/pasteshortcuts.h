#pragma once

#include "platform/frontmostapplication.h"

#include <QString>
#include <QtGlobal>

// The paste shortcut of an application by the names its window gives: X11's WM_CLASS instance and class, a
// Wayland app_id, a compositor's resource class. Terminal emulators do not take Ctrl+V.
PasteShortcut pasteShortcutFor(const QString& name, const QString& otherName = {});

// The same for the window of process `pid`: by the program the process runs when that is a terminal emulator, since
// a terminal started with a name of its own (`foot --app-id=scratch`, `xterm -class Scratch`) still is one; else by
// the window's names.
PasteShortcut pasteShortcutForProcess(qint64 pid, const QString& name, const QString& otherName = {});
