#pragma once

#include "platform/keyboardsynthesizer.h"

#include <memory>

// Puts back the modifiers that a delivery let go of, whichever way the delivery ends.
class HeldModifiers {
public:
    explicit HeldModifiers(std::shared_ptr<KeyboardSynthesizer> keyboard)
        : m_keyboard(std::move(keyboard))
    {
    }
    ~HeldModifiers() { restore(); }
    HeldModifiers(const HeldModifiers&) = delete;
    HeldModifiers& operator=(const HeldModifiers&) = delete;

    bool lift() { return m_keyboard->liftHeldModifiers(); }
    void restore() { m_keyboard->restoreHeldModifiers(); }

private:
    std::shared_ptr<KeyboardSynthesizer> m_keyboard;
};
