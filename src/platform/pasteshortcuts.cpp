#include "platform/pasteshortcuts.h"

#include <QSet>

PasteShortcut pasteShortcutFor(const QString& name, const QString& otherName)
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
    };
    const QString first = name.toLower();
    const QString second = otherName.toLower();
    if (primaryOnly.contains(first) || primaryOnly.contains(second))
        return PasteShortcut::ShiftInsert;
    if (terminals.contains(first) || terminals.contains(second))
        return PasteShortcut::ControlShiftV;
    return PasteShortcut::ControlV;
}
