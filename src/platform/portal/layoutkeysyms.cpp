/*
 * Builds a table from code point to the keysym that produces it on a keyboard layout, and answers
 * from that table whether a text can be typed. The keymap comes from the X server if one can be
 * reached, else from libxkbcommon's rule names, and both ways end in fromKeymap(), which fills the
 * table. A failure on the way leaves the table empty, and fromSession() takes an empty table from
 * the X server as the signal to try the names.
 */
#include "platform/portal/layoutkeysyms.h"

#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <memory>

namespace {

// libxkbcommon objects are reference counted: each deleter drops the one reference its creating
// call handed out.
struct ContextDeleter {
    void operator()(xkb_context* context) const { xkb_context_unref(context); }
};
struct KeymapDeleter {
    void operator()(xkb_keymap* keymap) const { xkb_keymap_unref(keymap); }
};
struct StateDeleter {
    void operator()(xkb_state* state) const { xkb_state_unref(state); }
};
struct ConnectionDeleter {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using Context = std::unique_ptr<xkb_context, ContextDeleter>;
using Keymap = std::unique_ptr<xkb_keymap, KeymapDeleter>;
using State = std::unique_ptr<xkb_state, StateDeleter>;

// Level indices count from 0, so the loop in fromKeymap() admits 0, 1 and 2.
constexpr xkb_level_index_t typableLevels = 3;

bool isKeypad(xkb_keysym_t keysym)
{
    // Keypad keysyms yield ordinary characters too, "1" or "+" for instance; leaving them out
    // keeps such characters on the keysyms of the main block.
    return keysym >= XKB_KEY_KP_Space && keysym <= XKB_KEY_KP_Equal;
}

char32_t singleCodePoint(const QString& cluster)
{
    // toUcs4() joins surrogate pairs, so an emoji stored as two QChars still counts as one code
    // point. A letter followed by a combining accent counts as two and gives 0, as does an empty
    // cluster.
    const QList<uint> codePoints = cluster.toUcs4();
    return codePoints.size() == 1 ? char32_t(codePoints.first()) : 0;
}

LayoutKeysyms fromXServer()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return {};
    std::unique_ptr<xcb_connection_t, ConnectionDeleter> connection(xcb_connect(nullptr, nullptr));
    // xcb_connect() hands back a connection object even when it fails, so the error query is what
    // detects an unreachable server.
    if (!connection || xcb_connection_has_error(connection.get()))
        return {};
    // The XKB extension has to be set up on this connection before the device and keymap calls
    // below can use it.
    if (!xkb_x11_setup_xkb_extension(connection.get(), XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
            XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr))
        return {};
    const int32_t device = xkb_x11_get_core_keyboard_device_id(connection.get());
    if (device < 0)
        return {};
    Context context(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
    if (!context)
        return {};
    Keymap keymap(xkb_x11_keymap_new_from_device(context.get(), connection.get(), device, XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!keymap)
        return {};
    State state(xkb_x11_state_new_from_device(keymap.get(), connection.get(), device));
    // Without a state the active group is unknown, and the keymap is still used with its first
    // group.
    const xkb_layout_index_t group = state ? xkb_state_serialize_layout(state.get(), XKB_STATE_LAYOUT_EFFECTIVE) : 0;
    return LayoutKeysyms::fromKeymap(keymap.get(), group, QStringLiteral("x11:") + qEnvironmentVariable("DISPLAY"));
}

} // namespace

LayoutKeysyms LayoutKeysyms::fromKeymap(xkb_keymap* keymap, quint32 group, const QString& source)
{
    LayoutKeysyms layout;
    layout.m_source = source;
    if (!keymap)
        return layout;
    const xkb_keycode_t last = xkb_keymap_max_keycode(keymap);
    // The comparison with 0 ends the loop should the unsigned key wrap around, when key <= last
    // would hold again.
    for (xkb_keycode_t key = xkb_keymap_min_keycode(keymap); key <= last && key != 0; ++key) {
        const xkb_layout_index_t groups = xkb_keymap_num_layouts_for_key(keymap, key);
        if (groups == 0)
            continue;
        // A key with fewer groups than the keymap repeats its first one, as the server does.
        const xkb_layout_index_t keyGroup = group < groups ? group : 0;
        const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap, key, keyGroup);
        for (xkb_level_index_t level = 0; level < levels && level < typableLevels; ++level) {
            const xkb_keysym_t* syms = nullptr;
            const int count = xkb_keymap_key_get_syms_by_level(keymap, key, keyGroup, level, &syms);
            // A level may carry no keysym or several; only a single one can stand for a character,
            // and the count also guards the access to syms[0].
            if (count != 1 || isKeypad(syms[0]))
                continue;
            const uint32_t codePoint = xkb_keysym_to_utf32(syms[0]);
            // Keysyms without a character, such as Shift or the arrows, convert to 0 and drop out
            // here, together with control characters: Return gives 0x0d and Delete 0x7f.
            if (codePoint < 0x20 || codePoint == 0x7f)
                continue;
            // The lowest key wins, so a character on the main block never goes through a rarer key.
            if (!layout.m_keysyms.contains(codePoint))
                layout.m_keysyms.insert(codePoint, syms[0]);
        }
    }
    return layout;
}

LayoutKeysyms LayoutKeysyms::fromNames(const QString& layout, const QString& variant)
{
    Context context(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
    if (!context)
        return {};
    const QByteArray layoutName = layout.toUtf8();
    const QByteArray variantName = variant.toUtf8();
    xkb_rule_names names {};
    // The struct only borrows these pointers, so layoutName and variantName must live until the
    // keymap is built.
    names.layout = layout.isEmpty() ? nullptr : layoutName.constData();
    names.variant = variant.isEmpty() ? nullptr : variantName.constData();
    Keymap keymap(xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS));
    // The keymap may be null here, for an unknown layout name for instance; fromKeymap() then
    // returns an empty table that still carries its source.
    return fromKeymap(keymap.get(), 0,
        QStringLiteral("xkb:")
            + (layout.isEmpty() ? qEnvironmentVariable("XKB_DEFAULT_LAYOUT", QStringLiteral("default")) : layout));
}

LayoutKeysyms LayoutKeysyms::fromSession()
{
    LayoutKeysyms layout = fromXServer();
    if (!layout.isEmpty())
        return layout;
    // Empty names take XKB_DEFAULT_* from the environment, then libxkbcommon's defaults.
    return fromNames({});
}

bool LayoutKeysyms::canType(const QString& cluster) const
{
    // Both lie below 0x20 and so never enter the table, which is why they are accepted before the
    // lookup.
    if (cluster == QLatin1String("\n") || cluster == QLatin1String("\t"))
        return true;
    const char32_t codePoint = singleCodePoint(cluster);
    return codePoint != 0 && m_keysyms.contains(codePoint);
}

bool LayoutKeysyms::canTypeAll(const QStringList& clusters) const
{
    for (const QString& cluster : clusters) {
        if (!canType(cluster))
            return false;
    }
    return true;
}
