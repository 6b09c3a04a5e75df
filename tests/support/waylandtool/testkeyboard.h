#pragma once

#include <string>

class WaylandClient;
struct zwp_virtual_keyboard_v1;

// A virtual keyboard of the test's own: holds Control_L down like a user's finger, locks Caps Lock, or types a text
// with a keymap of exactly its characters.
class TestKeyboard {
public:
    explicit TestKeyboard(WaylandClient& client);
    ~TestKeyboard();
    TestKeyboard(const TestKeyboard&) = delete;
    TestKeyboard& operator=(const TestKeyboard&) = delete;

    bool isValid() const { return m_keyboard != nullptr; }
    // Gives the seat a keyboard with an ordinary US layout, as plugging one in would.
    bool attach();
    bool holdControl(bool down);
    bool lockCaps(bool locked);
    bool type(const std::u32string& text);

private:
    bool upload(const std::string& keymap);
    bool key(unsigned int evdevCode, bool down);

    WaylandClient& m_client;
    zwp_virtual_keyboard_v1* m_keyboard = nullptr;
    unsigned int m_time = 0;
    unsigned int m_controlMask = 0;
    unsigned int m_capsMask = 0;
};
