#pragma once

#include "platform/keyboardsynthesizer.h"

#include <QStringList>

#include <functional>
#include <utility>

// Records every event it is asked to post: "char:<cluster>", "key:Return", "key:Tab", "paste", "paste:ctrl+shift"
// or "paste:shift+insert"; an event posted while modifiers are held gets " +held", the fault of a typed key that
// carries the user's Ctrl or Shift.
class FakeKeyboardSynthesizer final : public KeyboardSynthesizer {
public:
    bool postCharacter(const QString& cluster, const ContinueCheck& shouldContinue) override;
    bool postKey(Key key, const ContinueCheck& shouldContinue) override;
    bool postPasteShortcut(PasteShortcut shortcut, const ContinueCheck& shouldContinue) override;
    bool canTypeAll(const QStringList& clusters) override { return !typable || typable(clusters); }
    bool modifiersHeld() override { return heldModifiers; }
    bool liftHeldModifiers() override;
    void restoreHeldModifiers() override;
    void release() override { ++releaseCount; }

    QStringList events;
    bool heldModifiers = false;
    // Every post fails, as a backend that lost its connection does.
    bool postingFails = false;
    // Held by another program through the same injection path, so this process can let go of them; a key the user
    // holds on a real keyboard cannot be lifted.
    bool modifiersLiftable = false;
    int liftCount = 0;
    int releaseCount = 0;
    // What this keyboard can type (everything when unset), as a backend limited to one layout decides.
    std::function<bool(const QStringList& clusters)> typable;
    // Called after each recorded event, so a test can act in the middle of a text.
    std::function<void(const QString& event)> afterEvent;

private:
    bool record(const QString& event, const ContinueCheck& shouldContinue);

    bool m_lifted = false;
};
