#pragma once

#include "platform/keyboardsynthesizer.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QList>
#include <QSet>

#include <memory>

struct _XDisplay;

// Key events through XTest. Characters of the current layout use their own key (with Shift when needed); every
// other code point is bound to a spare keycode, a stretch of text at a time, and a keycode is only rebound once the
// focused window has answered a _NET_WM_PING sent after the keys that used it, so no key is read with a keymap it
// was not typed with. Caps Lock is lifted while typing.
class X11KeyboardSynthesizer final : public KeyboardSynthesizer,
                                     public std::enable_shared_from_this<X11KeyboardSynthesizer> {
public:
    static constexpr qint64 settleMs = 30;
    static constexpr qsizetype bindAheadCharacters = 4;
    static constexpr qint64 unpingableGuardMs = 200;
    static constexpr qint64 pingTimeoutMs = 10000;

    X11KeyboardSynthesizer();
    ~X11KeyboardSynthesizer() override;

    bool isValid() const { return m_display != nullptr; }
    int spareKeycodeCount() const { return int(m_pool.size()); }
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
    QCoro::Task<bool> barrier(CancellableWait& wait);
    void bind(int keycode, char32_t codePoint);
    void unbindAll();
    bool tap(int keycode, bool shift, const ContinueCheck& shouldContinue);
    void drainEvents(bool* echoed, long serial);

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
    QList<int> m_pool;
    QHash<char32_t, int> m_keycodeOf;
    QHash<int, char32_t> m_codePointOn;
    QSet<int> m_usedSinceBarrier;
    QHash<int, QDeadlineTimer> m_usableAt;
    bool m_capsLifted = false;
    long m_pingSerial = 0;
};
