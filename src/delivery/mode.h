#pragma once

#include <QString>

#include <optional>

// How a queued text is delivered.
enum class Mode { Keyboard, Clipboard, Paste };

// "clipboard" in any letter case is the clipboard; every other name, and none, is paste.
inline Mode resolveMode(const std::optional<QString>& modeName)
{
    if (modeName && modeName->toLower() == QLatin1String("clipboard"))
        return Mode::Clipboard;
    return Mode::Paste;
}
