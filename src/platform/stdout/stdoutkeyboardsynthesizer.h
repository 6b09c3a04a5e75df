#pragma once

#include "platform/keyboardsynthesizer.h"

#include <cstdio>
#include <memory>

class MemoryClipboard;

// "Types" into a stream (standard output): characters as UTF-8, Return as a line feed, a tab as a tab; the paste
// shortcut writes what the clipboard holds.
class StdoutKeyboardSynthesizer final : public KeyboardSynthesizer {
public:
    StdoutKeyboardSynthesizer(std::shared_ptr<MemoryClipboard> clipboard, FILE* stream = stdout);

    bool postCharacter(const QString& cluster, const ContinueCheck& shouldContinue) override;
    bool postKey(Key key, const ContinueCheck& shouldContinue) override;
    bool postPasteShortcut(PasteShortcut shortcut, const ContinueCheck& shouldContinue) override;
    bool modifiersHeld() override { return false; }

private:
    bool write(const QString& text, const ContinueCheck& shouldContinue);

    std::shared_ptr<MemoryClipboard> m_clipboard;
    FILE* m_stream;
};
