/*
 * Builds an xkb keymap in which each distinct code point of a stretch of text has its own key,
 * beside six fixed keys. forClusters() takes whole clusters while they fit, add() numbers their
 * code points, and text() writes the result for the compositor. m_codePoints holds the order and
 * m_keyOf the numbers; add() changes both together, and the lookups rely on that.
 */
#include "platform/wayland/waylandkeymap.h"

#include <xkbcommon/xkbcommon.h>

#include <array>

namespace {

constexpr uint32_t xkbOffset = 8;
constexpr uint32_t lastXkbKeycode = 255;

struct FixedKey {
    uint32_t key;
    const char* name;
    const char* keysym;
};

// Part of every map, even the default one, so Return, Tab and the paste shortcuts work whatever
// text is loaded. The names LFSH and LCTL are used again in text().
constexpr std::array fixedKeys {
    FixedKey { WaylandKeymap::returnKey, "RTRN", "Return" },
    FixedKey { WaylandKeymap::tabKey, "TAB", "Tab" },
    FixedKey { WaylandKeymap::controlKey, "LCTL", "Control_L" },
    FixedKey { WaylandKeymap::shiftKey, "LFSH", "Shift_L" },
    FixedKey { WaylandKeymap::vKey, "AB04", "v" },
    FixedKey { WaylandKeymap::insertKey, "INS", "Insert" },
};

bool isFixed(uint32_t key)
{
    for (const FixedKey& fixed : fixedKeys) {
        if (fixed.key == key)
            return true;
    }
    return false;
}

QByteArray keysymName(char32_t codePoint)
{
    xkb_keysym_t keysym = xkb_utf32_to_keysym(codePoint);
    // Code points without a keysym of their own go into the Unicode keysym range: 0x1F600 would
    // become 0x101F600.
    if (keysym == XKB_KEY_NoSymbol)
        keysym = 0x01000000 + codePoint;
    char name[64];
    if (xkb_keysym_get_name(keysym, name, sizeof name) <= 0)
        return QByteArray("0x") + QByteArray::number(keysym, 16);
    return QByteArray(name);
}

// Key names are four characters at most for Xwayland's compiler.
QByteArray keyName(uint32_t key)
{
    // Built from the xkb code, so key 1 is K009 and key 247 is K255, always four characters.
    return QByteArray("K") + QByteArray::number(key + xkbOffset).rightJustified(3, '0');
}

} // namespace

WaylandKeymap::WaylandKeymap() = default;

bool WaylandKeymap::isTypedAsKey(const QString& cluster)
{
    // Just a lone line feed or tab is exempt; a "\r\n" cluster counts as typed and needs two keys.
    return cluster != QLatin1String("\n") && cluster != QLatin1String("\t");
}

int WaylandKeymap::keysNeeded(const QString& cluster)
{
    if (!isTypedAsKey(cluster))
        return 0;
    // Repeats share a key, and UCS-4 makes a surrogate pair one code point: "e" with a combining
    // accent needs two.
    QList<char32_t> distinct;
    for (const char32_t codePoint : cluster.toUcs4()) {
        if (!distinct.contains(codePoint))
            distinct.append(codePoint);
    }
    return int(distinct.size());
}

WaylandKeymap WaylandKeymap::forClusters(const QStringList& clusters, qsizetype index, int maxKeys)
{
    WaylandKeymap keymap;
    keymap.m_end = index;
    for (qsizetype i = index; i < clusters.size(); ++i) {
        const QString& cluster = clusters.at(i);
        if (isTypedAsKey(cluster)) {
            QList<char32_t> added;
            for (const char32_t codePoint : cluster.toUcs4()) {
                if (!keymap.m_keyOf.contains(codePoint) && !added.contains(codePoint))
                    added.append(codePoint);
            }
            // Tested before anything is added, so a cluster is never split. With 199 of 200 keys
            // taken, one that brings two new code points ends the stretch.
            if (keymap.m_codePoints.size() + added.size() > maxKeys)
                break;
            for (const char32_t codePoint : std::as_const(added))
                keymap.add(codePoint);
        }
        keymap.m_end = i + 1;
    }
    return keymap;
}

void WaylandKeymap::add(char32_t codePoint)
{
    if (m_keyOf.contains(codePoint))
        return;
    // Numbers rise from the last one given and step over the fixed keys: 14 is followed by 16, as
    // 15 is Tab. Two hundred characters skip all six and end at key 206, xkb code 214, within the
    // limit.
    uint32_t key = m_codePoints.isEmpty() ? 1 : m_keyOf.value(m_codePoints.last()) + 1;
    while (isFixed(key))
        ++key;
    Q_ASSERT(key + xkbOffset <= lastXkbKeycode);
    m_codePoints.append(codePoint);
    m_keyOf.insert(codePoint, key);
}

bool WaylandKeymap::covers(const QString& cluster) const
{
    if (!isTypedAsKey(cluster))
        return true;
    for (const char32_t codePoint : cluster.toUcs4()) {
        if (!m_keyOf.contains(codePoint))
            return false;
    }
    return true;
}

std::optional<uint32_t> WaylandKeymap::keyFor(char32_t codePoint) const
{
    // Fixed keys are not in this table: a "v" in the text gets its own number, separate from vKey.
    if (const auto key = m_keyOf.constFind(codePoint); key != m_keyOf.cend())
        return key.value();
    return std::nullopt;
}

QByteArray WaylandKeymap::text() const
{
    // Types and actions come from the xkb data every compositor has; Xwayland refuses a map without them.
    QByteArray keycodes = "xkb_keycodes \"tessory\" {\n    minimum = 8;\n    maximum = 255;\n";
    QByteArray symbols = "xkb_symbols \"tessory\" {\n";
    for (const FixedKey& fixed : fixedKeys) {
        // The text uses xkb codes, so Return, key 28, is written as 36.
        keycodes += QByteArray("    <") + fixed.name + "> = " + QByteArray::number(fixed.key + xkbOffset) + ";\n";
        symbols += QByteArray("    key <") + fixed.name + "> { [ " + fixed.keysym + " ] };\n";
    }
    for (const char32_t codePoint : m_codePoints) {
        const uint32_t key = m_keyOf.value(codePoint);
        keycodes += "    <" + keyName(key) + "> = " + QByteArray::number(key + xkbOffset) + ";\n";
        // One symbol per key means capitals need no Shift: "a" and "A" are separate keys.
        symbols += "    key <" + keyName(key) + "> { [ " + keysymName(codePoint) + " ] };\n";
    }
    keycodes += "};\n";
    // Ties the two keys to the real modifiers, so holding them counts as Shift and Control.
    symbols += "    modifier_map Shift { <LFSH> };\n    modifier_map Control { <LCTL> };\n};\n";
    const QByteArray types = "xkb_types \"tessory\" { include \"complete\" };\n";
    const QByteArray compatibility = "xkb_compatibility \"tessory\" { include \"complete\" };\n";
    return "xkb_keymap {\n" + keycodes + types + compatibility + symbols + "};\n";
}
