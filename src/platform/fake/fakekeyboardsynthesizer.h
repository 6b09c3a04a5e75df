#pragma once

#include "platform/keyboardsynthesizer.h"

#include <QStringList>

#include <functional>

// Records every event it is asked to post: "char:<cluster>", "key:Return", "key:Tab", "paste" or "paste:terminal".
class FakeKeyboardSynthesizer final : public KeyboardSynthesizer {
public:
    bool postCharacter(const QString& cluster, const ContinueCheck& shouldContinue) override;
    bool postKey(Key key, const ContinueCheck& shouldContinue) override;
    bool postPasteShortcut(bool terminal, const ContinueCheck& shouldContinue) override;
    bool modifiersHeld() override { return heldModifiers; }
    void release() override { ++releaseCount; }

    QStringList events;
    bool heldModifiers = false;
    int releaseCount = 0;
    // Called after each recorded event, so a test can act in the middle of a text.
    std::function<void(const QString& event)> afterEvent;

private:
    bool record(const QString& event, const ContinueCheck& shouldContinue);
};
