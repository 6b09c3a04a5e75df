#pragma once

#include "platform/keyboardsynthesizer.h"

// The keyboard of the "none" backend: it posts nothing, and says so.
class NoInputKeyboardSynthesizer final : public KeyboardSynthesizer {
public:
    bool postCharacter(const QString&, const ContinueCheck&) override { return false; }
    bool postKey(Key, const ContinueCheck&) override { return false; }
    bool postPasteShortcut(PasteShortcut, const ContinueCheck&) override { return false; }
    bool modifiersHeld() override { return false; }
};
