#pragma once

#include "platform/x11/sparekeypool.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QList>
#include <qcoro/qcorotask.h>

class CancellableWait;
struct _XDisplay;

// Proof that the window keys were typed into has handled them, so that the places on spare keys they used may be
// rebound: the echo of a _NET_WM_PING sent after them (a client answers in order), or, for a window that answers no
// ping, a guard measured from the last press of each place. Proofs run in the background while typing goes on;
// only a rebinding that needs one waits for it.
class X11KeyBarriers {
public:
    // Under load a terminal was seen more than 200 ms behind the keys. A rebinding rarely waits for the guard, since
    // the places it takes were last pressed a stretch of text earlier: on mixed text xterm keeps 99 % of the pace
    // with 200 ms, 95 % with 300 ms, 89 % with 400 ms; 300 ms is the most margin within 5 % of the pace.
    static constexpr qint64 unpingableGuardMs = 300;
    static constexpr qint64 pingTimeoutMs = 10000;

    X11KeyBarriers(_XDisplay* display, SpareKeyPool& spares);

    // The window the next keys go to; the keys sent to the one before are given a proof of their own first.
    void setTarget(quint64 window);
    qint64 nowMs() const { return m_clock.elapsed(); }
    // Ends the current epoch of presses and starts its proof.
    void start();
    // Reads the connection's events: keymap changes, ping echoes.
    void drainEvents();
    // Whether the places a plan rebinds may change now, waiting for their proof when needed. False when the wait
    // was cut short or the target stopped answering.
    QCoro::Task<bool> placesFree(const SpareKeyPool::Plan& plan, CancellableWait& wait);
    QCoro::Task<bool> provenThrough(quint64 epoch, CancellableWait& wait);
    void clear() { m_barriers.clear(); }
    // Takes in the proofs that have come, without waiting.
    void poll();

private:
    struct Barrier {
        quint64 epoch = 0;
        quint64 window = 0;
        // 0 for a guard; a ping's serial otherwise.
        long serial = 0;
        // The guard's end, or when a ping counts as unanswered.
        QDeadlineTimer due;
        bool done = false;
    };

    bool answersPing(quint64 window) const;

    _XDisplay* m_display;
    SpareKeyPool& m_spares;
    QElapsedTimer m_clock;
    QList<Barrier> m_barriers;
    quint64 m_target = 0;
    bool m_targetAnswersPing = false;
    long m_pingSerial = 0;
};
