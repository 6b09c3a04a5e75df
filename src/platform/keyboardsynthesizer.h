#pragma once

#include "platform/frontmostapplication.h"

#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <functional>

class CancellableWait;

// Seam over synthetic key events. Every posting call asks `shouldContinue` before each event it posts and stops,
// returning false, as soon as it says no. Main thread only.
class KeyboardSynthesizer {
public:
    enum class Key { Return, Tab };
    using ContinueCheck = std::function<bool()>;

    virtual ~KeyboardSynthesizer() = default;

    // Brackets the typing of one text: re-read the layout, lift a locked Caps Lock and put it back afterwards.
    virtual bool beginText() { return true; }
    virtual void endText() { }

    // Makes clusters[index] typable, possibly binding keys for a stretch of the clusters after it and waiting on
    // `wait` until the target has caught up. False when a wait was cut short or the cluster cannot be typed.
    virtual QCoro::Task<bool> prepare(const QStringList& clusters, qsizetype index, CancellableWait& wait)
    {
        Q_UNUSED(clusters);
        Q_UNUSED(index);
        Q_UNUSED(wait);
        co_return true;
    }

    // Called while the pause after the character before clusters[index] runs: may bind keys for what comes next
    // so that their mapping settles meanwhile. False only when the wait was cut short.
    virtual QCoro::Task<bool> prepareAhead(const QStringList& clusters, qsizetype index, CancellableWait& wait)
    {
        Q_UNUSED(clusters);
        Q_UNUSED(index);
        Q_UNUSED(wait);
        co_return true;
    }

    // Whether every cluster can be typed as keys here; a text that cannot goes by clipboard and paste instead.
    virtual bool canTypeAll(const QStringList& clusters)
    {
        Q_UNUSED(clusters);
        return true;
    }

    // One grapheme cluster (all its code points, in order).
    virtual bool postCharacter(const QString& cluster, const ContinueCheck& shouldContinue) = 0;
    virtual bool postKey(Key key, const ContinueCheck& shouldContinue) = 0;
    // The shortcut the focused window pastes with.
    virtual bool postPasteShortcut(PasteShortcut shortcut, const ContinueCheck& shouldContinue) = 0;
    // Shift, Control, Alt or Super held down.
    virtual bool modifiersHeld() = 0;
    // Lets go of the modifier keys held down, as far as this process can, so the next keys carry none of them;
    // true when none is held afterwards. restoreHeldModifiers() presses back exactly what was let go.
    virtual bool liftHeldModifiers() { return !modifiersHeld(); }
    virtual void restoreHeldModifiers() { }

    // Gives back whatever the typing borrowed from the keymap, once the target has handled every key sent with it.
    // Called when the service goes idle; the wait may be cut short.
    virtual QCoro::Task<void> releaseWhenIdle(CancellableWait& wait)
    {
        Q_UNUSED(wait);
        co_return;
    }
    // Same, at once; called when the service stops.
    virtual void release() { }
};
