#pragma once

#include "platform/keyboardsynthesizer.h"
#include "platform/x11/sparekeypool.h"
#include "platform/x11/x11keybarriers.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QList>

#include <memory>

struct _XDisplay;

// Key events through XTest. Characters of the current layout use their own key (with Shift when needed); every
// other code point is bound to a spare keycode (unshifted or shifted), a stretch of text at a time. A place on a
// spare key is only rebound once the target has handled the keys that used it: it answered a _NET_WM_PING sent
// after them, or, for a window that answers none, a guard has passed since the last of them. The barriers run while
// the next stretch is typed on the other places, so no key is read with a keymap it was not typed with and the
// typing does not stall for them. Caps Lock is lifted while typing.
class X11KeyboardSynthesizer final : public KeyboardSynthesizer,
                                     public std::enable_shared_from_this<X11KeyboardSynthesizer> {
public:
    static constexpr qint64 settleMs = 30;
    static constexpr qsizetype bindAheadCharacters = 4;

    X11KeyboardSynthesizer();
    ~X11KeyboardSynthesizer() override;

    bool isValid() const { return m_display != nullptr; }
    int spareKeycodeCount() const { return int(m_spares.keyCount()); }
    bool capsLockLocked() const;

    bool beginText() override;
    void endText() override;
    QCoro::Task<bool> prepare(const QStringList& clusters, qsizetype index, CancellableWait& wait) override;
    QCoro::Task<bool> prepareAhead(const QStringList& clusters, qsizetype index, CancellableWait& wait) override;
    bool postCharacter(const QString& cluster, const ContinueCheck& shouldContinue) override;
    bool postKey(Key key, const ContinueCheck& shouldContinue) override;
    bool postPasteShortcut(PasteShortcut shortcut, const ContinueCheck& shouldContinue) override;
    bool modifiersHeld() override;
    bool liftHeldModifiers() override;
    void restoreHeldModifiers() override;
    QCoro::Task<void> releaseWhenIdle(CancellableWait& wait) override;
    void release() override;

private:
    struct LayoutKey {
        int keycode = 0;
        bool shift = false;
    };

    enum class BindResult { Bound, Impossible, Cancelled };

    void readLayout();
    bool isReady(const QString& cluster) const;
    QCoro::Task<BindResult> bindFrom(const QStringList& clusters, qsizetype index, CancellableWait& wait);
    bool needsSpare(char32_t codePoint) const;
    void writeKey(int keycode);
    void unbindAll();
    bool tap(int keycode, bool shift, const ContinueCheck& shouldContinue);
    quint64 topLevelOf(quint64 window) const;
    bool keysReachTarget();

    _XDisplay* m_display = nullptr;
    int m_keysymsPerKeycode = 0;
    int m_shiftKeycode = 0;
    int m_controlKeycode = 0;
    int m_returnKeycode = 0;
    int m_tabKeycode = 0;
    int m_vKeycode = 0;
    int m_insertKeycode = 0;
    // Modifier keys let go of for the text, in the order they were found down.
    QList<int> m_liftedModifiers;
    QHash<char32_t, LayoutKey> m_layout;
    SpareKeyPool m_spares;
    QHash<char32_t, QDeadlineTimer> m_usableAt;
    // With the display.
    std::unique_ptr<X11KeyBarriers> m_barriers;
    // The child of the root that holds the target while a text is typed; keys go nowhere else.
    quint64 m_targetTopLevel = 0;
    quint64 m_focusInTarget = 0;
    bool m_capsLifted = false;
};
