#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

struct xkb_keymap;

// The characters the keyboard layout in use types without help: the keysyms on levels 1 to 3 (plain, Shift,
// AltGr) of its current group, by the character each produces. A desktop that turns keysyms back into keys
// finds nothing else (GNOME drops the rest: "No keycode found for keyval").
class LayoutKeysyms {
public:
    LayoutKeysyms() = default;

    // The session's layout: the keymap and group of the X server at $DISPLAY (Xwayland follows the compositor's
    // keymap), else the keymap that XKB_DEFAULT_RULES, _MODEL, _LAYOUT, _VARIANT and _OPTIONS name, else the
    // system default.
    static LayoutKeysyms fromSession();
    // A layout by name ("us", "de", "gr"), with the rules and model of the environment or their defaults.
    static LayoutKeysyms fromNames(const QString& layout, const QString& variant = {});
    static LayoutKeysyms fromKeymap(xkb_keymap* keymap, quint32 group, const QString& source);

    bool isEmpty() const { return m_keysyms.isEmpty(); }
    // The keysym that types this code point on the layout, or 0.
    quint32 keysymFor(char32_t codePoint) const { return m_keysyms.value(codePoint, 0); }
    // One code point the layout types, or a line feed or tab (sent as keys).
    bool canType(const QString& cluster) const;
    bool canTypeAll(const QStringList& clusters) const;
    // Where the layout was read from, for the log.
    QString source() const { return m_source; }

private:
    QHash<char32_t, quint32> m_keysyms;
    QString m_source;
};
