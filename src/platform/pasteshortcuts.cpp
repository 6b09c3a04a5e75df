/*
 * Picks the key combination that pastes into a window, from the names the window gives and, where
 * a process id is known, from the program that process runs. Both public functions look names up
 * in the same two fixed sets of terminal emulators. A name found in neither set yields no opinion
 * instead of a default, so lookups can be chained, and Ctrl+V is chosen only after all of them
 * came back empty.
 */
#include "platform/pasteshortcuts.h"

#include "platform/processfacts.h"

#include <QSet>

#include <optional>

namespace {

// Entries in both sets must be lower case, because the name is lowered before the lookup and a
// capital in an entry would never match. The whole name has to match: "Kitty" is found,
// "kitty-dev" is not.
std::optional<PasteShortcut> terminalShortcut(const QString& name)
{
    // Emulators without a clipboard paste key: Ctrl+V is the literal-next control there, Shift+Insert pastes the
    // PRIMARY selection.
    static const QSet<QString> primaryOnly {
        QStringLiteral("xterm"),
        QStringLiteral("uxterm"),
        QStringLiteral("urxvt"),
        QStringLiteral("rxvt"),
        QStringLiteral("rxvt-unicode"),
        QStringLiteral("st"),
        QStringLiteral("st-256color"),
        QStringLiteral("aterm"),
        QStringLiteral("eterm"),
        QStringLiteral("mlterm"),
        QStringLiteral("kterm"),
        QStringLiteral("9term"),
    };
    // Emulators whose default paste binding is Ctrl+Shift+V; Wayland app ids are often reverse domain names.
    static const QSet<QString> terminals {
        QStringLiteral("gnome-terminal"),
        QStringLiteral("gnome-terminal-server"),
        QStringLiteral("org.gnome.terminal"),
        QStringLiteral("konsole"),
        QStringLiteral("org.kde.konsole"),
        QStringLiteral("xfce4-terminal"),
        QStringLiteral("org.xfce.terminal"),
        QStringLiteral("mate-terminal"),
        QStringLiteral("lxterminal"),
        QStringLiteral("qterminal"),
        QStringLiteral("terminator"),
        QStringLiteral("tilix"),
        QStringLiteral("com.gexperts.tilix"),
        QStringLiteral("alacritty"),
        QStringLiteral("kitty"),
        QStringLiteral("foot"),
        QStringLiteral("footclient"),
        QStringLiteral("wezterm"),
        QStringLiteral("org.wezfurlong.wezterm"),
        QStringLiteral("terminology"),
        QStringLiteral("sakura"),
        QStringLiteral("guake"),
        QStringLiteral("tilda"),
        QStringLiteral("yakuake"),
        QStringLiteral("org.kde.yakuake"),
        QStringLiteral("deepin-terminal"),
        QStringLiteral("kgx"),
        QStringLiteral("org.gnome.console"),
        QStringLiteral("ptyxis"),
        QStringLiteral("org.gnome.ptyxis"),
        QStringLiteral("roxterm"),
        QStringLiteral("cool-retro-term"),
        QStringLiteral("contour"),
        QStringLiteral("io.elementary.terminal"),
        QStringLiteral("com.mitchellh.ghostty"),
        QStringLiteral("ghostty"),
        // Program names that differ from the windows' names.
        QStringLiteral("wezterm-gui"),
    };
    const QString lower = name.toLower();
    if (primaryOnly.contains(lower))
        return PasteShortcut::ShiftInsert;
    if (terminals.contains(lower))
        return PasteShortcut::ControlShiftV;
    return std::nullopt;
}

} // namespace

PasteShortcut pasteShortcutFor(const QString& name, const QString& otherName)
{
    const std::optional<PasteShortcut> first = terminalShortcut(name);
    const std::optional<PasteShortcut> second = terminalShortcut(otherName);
    // Shift+Insert from either name wins over Ctrl+Shift+V from the other, so "konsole" with
    // "xterm" gives Shift+Insert in both orders. An empty optional never equals a shortcut.
    if (first == PasteShortcut::ShiftInsert || second == PasteShortcut::ShiftInsert)
        return PasteShortcut::ShiftInsert;
    return first.value_or(second.value_or(PasteShortcut::ControlV));
}

PasteShortcut pasteShortcutForProcess(qint64 pid, const QString& name, const QString& otherName)
{
    // Tests whether the lookup found anything, not which shortcut it found; the window's names
    // count only when the program is no known terminal.
    if (const std::optional<PasteShortcut> program = terminalShortcut(ProcessFacts::executableName(pid)))
        return *program;
    return pasteShortcutFor(name, otherName);
}
