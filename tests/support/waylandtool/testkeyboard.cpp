/*
 * Drives a virtual keyboard on the seat, either with a standard US layout for holding modifiers or
 * with keymaps made up for the text to type. Every key needs a keymap first: holdControl() and
 * lockCaps() get theirs through attach(), type() uploads its own for each piece of text. Each key
 * event ends in a round trip, so a true result means the compositor has handled the request. The
 * client must outlive the keyboard, as the destructor makes one more round trip to have the
 * removal processed.
 */
#include "testkeyboard.h"

#include "waylandclient.h"

#include "wayland/virtual-keyboard-unstable-v1-client-protocol.h"

#include <xkbcommon/xkbcommon.h>

#include <chrono>
#include <map>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

namespace {

// evdev codes are X keycodes less 8.
constexpr unsigned int evdevLeftControl = 29;
constexpr unsigned int evdevCapsLock = 58;
// The last key gets keycode 9 + 199 = 208, within the keymap's maximum of 255.
constexpr unsigned int keysPerKeymap = 200;

// Builds a keymap with one key per character and a single level on each, so capitals and symbols
// need no Shift. For "aB", <K0> is keycode 9 with a and <K1> is keycode 10 with B; type() sends
// them as evdev codes 1 and 2.
std::string keymapOf(const std::u32string& characters)
{
    std::string codes = "xkb_keycodes \"(unnamed)\" {\n minimum = 8;\n maximum = 255;\n";
    std::string symbols = "xkb_symbols \"(unnamed)\" {\n";
    for (size_t i = 0; i < characters.size(); ++i) {
        const char32_t c = characters[i];
        // A plain conversion would turn a newline into the Linefeed keysym, not the Return that
        // the Enter key gives.
        const xkb_keysym_t keysym = c == U'\n' ? XKB_KEY_Return : c == U'\t' ? XKB_KEY_Tab : xkb_utf32_to_keysym(c);
        char name[64];
        xkb_keysym_get_name(keysym, name, sizeof name);
        codes += " <K" + std::to_string(i) + "> = " + std::to_string(9 + i) + ";\n";
        symbols += " key <K" + std::to_string(i) + "> { [ " + name + " ] };\n";
    }
    return "xkb_keymap {\n" + codes + "};\nxkb_types \"(unnamed)\" { include \"complete\" };\n"
        + "xkb_compatibility \"(unnamed)\" { include \"complete\" };\n" + symbols + "};\n};\n";
}

} // namespace

TestKeyboard::TestKeyboard(WaylandClient& client)
    : m_client(client)
{
    if (client.virtualKeyboard() && client.seat())
        m_keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(client.virtualKeyboard(), client.seat());
}

TestKeyboard::~TestKeyboard()
{
    if (m_keyboard) {
        zwp_virtual_keyboard_v1_destroy(m_keyboard);
        m_client.roundtrip();
    }
}

bool TestKeyboard::upload(const std::string& keymap)
{
    const int fd = ::memfd_create("tessory-test-keymap", MFD_CLOEXEC);
    if (fd < 0)
        return false;
    // The size includes the terminating null byte, here and in the request, because the compositor
    // reads the keymap as a C string.
    const bool written = ::write(fd, keymap.c_str(), keymap.size() + 1) == ssize_t(keymap.size() + 1);
    if (written)
        zwp_virtual_keyboard_v1_keymap(m_keyboard, XKB_KEYMAP_FORMAT_TEXT_V1, fd, uint32_t(keymap.size() + 1));
    ::close(fd);
    // Xwayland clients need a moment to take in a new keymap before its keys (about 50 ms, more on a busy
    // machine).
    const bool done = written && m_client.roundtrip();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return done;
}

bool TestKeyboard::key(unsigned int evdevCode, bool down)
{
    // The time only has to rise from event to event, so a counter serves instead of a clock.
    zwp_virtual_keyboard_v1_key(
        m_keyboard, ++m_time, evdevCode, down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
    return m_client.roundtrip();
}

bool TestKeyboard::attach()
{
    if (!m_keyboard)
        return false;
    // The mask doubles as a sign that attach() has already run, so releasing a key later skips the
    // upload and its 200 ms pause.
    if (m_controlMask)
        return true;
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    const xkb_rule_names names { "evdev", "pc105", "us", "", "" };
    xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    bool uploaded = false;
    if (keymap) {
        // The protocol wants bit masks, while xkb gives indexes: Control at index 2 becomes 1 << 2
        // = 4.
        m_controlMask = 1u << xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_CTRL);
        m_capsMask = 1u << xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_CAPS);
        char* text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
        uploaded = upload(text);
        free(text);
        xkb_keymap_unref(keymap);
    }
    xkb_context_unref(context);
    return uploaded;
}

bool TestKeyboard::holdControl(bool down)
{
    if (!attach())
        return false;
    // wlroots takes the modifier state from what the keyboard says, not from its keys.
    zwp_virtual_keyboard_v1_modifiers(m_keyboard, down ? m_controlMask : 0, 0, 0, 0);
    return key(evdevLeftControl, down);
}

bool TestKeyboard::lockCaps(bool locked)
{
    if (!attach() || !key(evdevCapsLock, true))
        return false;
    // The third value is the locked set, which outlasts the key's release; unlocking presses the
    // same key but sends 0.
    zwp_virtual_keyboard_v1_modifiers(m_keyboard, 0, 0, locked ? m_capsMask : 0, 0);
    return key(evdevCapsLock, false);
}

bool TestKeyboard::type(const std::u32string& text)
{
    if (!m_keyboard)
        return false;
    for (size_t start = 0; start < text.size();) {
        std::map<char32_t, unsigned int> codes;
        std::u32string characters;
        size_t end = start;
        for (; end < text.size(); ++end) {
            // A repeated character reuses its code, so a piece ends only at the 201st distinct
            // character. A text of 450 different characters takes three keymaps, of 200, 200 and
            // 50 keys.
            if (!codes.count(text[end])) {
                if (characters.size() == keysPerKeymap)
                    break;
                codes[text[end]] = unsigned(characters.size()) + 1;
                characters += text[end];
            }
        }
        if (!upload(keymapOf(characters)))
            return false;
        // Clears modifiers left by earlier calls, which could turn the typed keys into shortcuts
        // or change their case.
        zwp_virtual_keyboard_v1_modifiers(m_keyboard, 0, 0, 0, 0);
        for (size_t i = start; i < end; ++i) {
            if (!key(codes[text[i]], true) || !key(codes[text[i]], false))
                return false;
        }
        start = end;
    }
    return true;
}
