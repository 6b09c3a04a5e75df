#pragma once

#include "platform/keyboardsynthesizer.h"
#include "platform/portal/layoutkeysyms.h"

#include <QPointer>

#include <functional>

class RemoteDesktopSession;

// Keys through the RemoteDesktop portal. Characters of the current layout go as keysyms, which the desktop turns
// into its own keys; a text holding anything else is left to the clipboard and paste. Return, Tab and the paste
// shortcuts go as evdev keycodes, since a non-Latin group has no keysym "v". Main thread only.
class PortalKeyboardSynthesizer final : public KeyboardSynthesizer {
public:
    // evdev key codes (linux/input-event-codes.h).
    enum Keycode : int { Tab = 15, Return = 28, LeftCtrl = 29, LeftShift = 42, V = 47, Insert = 110 };
    // Key calls that may be on their way to the portal before the next character waits for its replies.
    static constexpr int maximumUnanswered = 16;

    using LayoutSource = std::function<LayoutKeysyms()>;

    PortalKeyboardSynthesizer(RemoteDesktopSession* session, LayoutSource layout);

    bool canTypeAll(const QStringList& clusters) override;
    QCoro::Task<bool> prepare(const QStringList& clusters, qsizetype index, CancellableWait& wait) override;
    bool postCharacter(const QString& cluster, const ContinueCheck& shouldContinue) override;
    bool postKey(Key key, const ContinueCheck& shouldContinue) override;
    bool postPasteShortcut(PasteShortcut shortcut, const ContinueCheck& shouldContinue) override;
    // The portal does not say which keys the user holds.
    bool modifiersHeld() override { return false; }

private:
    bool tap(int keycode, const ContinueCheck& shouldContinue);
    bool chord(std::initializer_list<int> keycodes, const ContinueCheck& shouldContinue);

    QPointer<RemoteDesktopSession> m_session;
    LayoutSource m_layoutSource;
    LayoutKeysyms m_layout;
};
