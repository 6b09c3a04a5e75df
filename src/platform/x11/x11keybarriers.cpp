/*
 * Finds out when a target window has handled the keys sent to it, so that spare keys can be
 * rebound. Each barrier closes one epoch of the pool and ends either by the window's ping echo or,
 * for windows that do not answer pings, by a guard time. Barriers queue in epoch order, and poll()
 * passes finished ones from the front to the pool. The waiting coroutines call it repeatedly until
 * the epoch they need is proven.
 */
#include "platform/x11/x11keybarriers.h"

#include "diagnostics/log.h"
#include "platform/cancellablewait.h"

#include <algorithm>

// X11 last: its macros clash with Qt.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

X11KeyBarriers::X11KeyBarriers(_XDisplay* display, SpareKeyPool& spares)
    : m_display(display)
    , m_spares(spares)
{
    m_clock.start();
}

void X11KeyBarriers::setTarget(quint64 window)
{
    if (window == m_target)
        return;
    // Must run before the target changes: the keys typed so far went to the old window, and their
    // barrier has to ping that one.
    start();
    m_target = window;
    m_targetAnswersPing = answersPing(window);
}

void X11KeyBarriers::drainEvents()
{
    const Atom protocols = XInternAtom(m_display, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(m_display, "_NET_WM_PING", False);
    while (XPending(m_display)) {
        XEvent event;
        XNextEvent(m_display, &event);
        if (event.type == MappingNotify) {
            // Xlib caches the keyboard mapping and keeps using the old one until told to refresh.
            XRefreshKeyboardMapping(&event.xmapping);
        } else if (event.type == ClientMessage && event.xclient.message_type == protocols
            && Atom(event.xclient.data.l[0]) == ping) {
            // A window answers in order: its echo proves its earlier pings too.
            const long serial = event.xclient.data.l[1];
            const quint64 window = quint64(event.xclient.data.l[2]);
            // If pings 3 and 5 went to the same window, an echo of 5 finishes both. Serial 0 marks
            // a guard-time barrier, which no echo may finish.
            for (Barrier& barrier : m_barriers) {
                if (barrier.serial && barrier.serial <= serial && barrier.window == window)
                    barrier.done = true;
            }
        }
    }
}

bool X11KeyBarriers::answersPing(quint64 window) const
{
    if (!window)
        return false;
    bool answers = false;
    Atom* protocols = nullptr;
    int count = 0;
    const Atom ping = XInternAtom(m_display, "_NET_WM_PING", False);
    if (XGetWMProtocols(m_display, Window(window), &protocols, &count)) {
        for (int i = 0; i < count; ++i)
            answers = answers || protocols[i] == ping;
        XFree(protocols);
    }
    return answers;
}

void X11KeyBarriers::start()
{
    const quint64 epoch = m_spares.closeEpoch();
    if (!epoch)
        return;
    Barrier barrier { epoch, m_target, 0, {}, false };
    if (!m_targetAnswersPing) {
        // Counted from the last key the epoch sent, not from now.
        const qint64 sinceLastKey = nowMs() - m_spares.lastPressMs();
        // If the last key went out 30 ms ago, only unpingableGuardMs minus 30 is left to wait; a
        // guard already over gives 0.
        barrier.due = QDeadlineTimer(qMax<qint64>(unpingableGuardMs - sinceLastKey, 0), Qt::PreciseTimer);
        m_barriers.append(barrier);
        return;
    }
    barrier.serial = ++m_pingSerial;
    barrier.due = QDeadlineTimer(pingTimeoutMs);
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = Window(m_target);
    event.xclient.message_type = XInternAtom(m_display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(m_display, "_NET_WM_PING", False));
    event.xclient.data.l[1] = barrier.serial;
    event.xclient.data.l[2] = long(m_target);
    // With an empty event mask the server delivers the event to the client that created the
    // window.
    XSendEvent(m_display, Window(m_target), False, NoEventMask, &event);
    // The timeout is already running, so the ping must not sit in Xlib's output buffer.
    XFlush(m_display);
    m_barriers.append(barrier);
}

void X11KeyBarriers::poll()
{
    drainEvents();
    // Only the front may be taken, since proving an epoch proves all before it. If epoch 4 is
    // pending and 5 is done, 5 waits its turn.
    while (!m_barriers.isEmpty()) {
        Barrier& first = m_barriers.first();
        if (!first.serial && first.due.hasExpired())
            first.done = true;
        if (!first.done)
            break;
        m_spares.provenThrough(first.epoch);
        m_barriers.removeFirst();
    }
}

QCoro::Task<bool> X11KeyBarriers::placesFree(const SpareKeyPool::Plan& plan, CancellableWait& wait)
{
    // Also covers places never typed, whose plan has epoch 0.
    if (plan.lastEpoch <= m_spares.proven())
        co_return true;
    if (m_targetAnswersPing)
        co_return co_await provenThrough(plan.lastEpoch, wait);
    // Keys typed into an earlier window are proven by that window's barriers.
    quint64 elsewhere = 0;
    for (const Barrier& barrier : std::as_const(m_barriers)) {
        if (barrier.window != m_target && barrier.epoch <= plan.lastEpoch)
            elsewhere = qMax(elsewhere, barrier.epoch);
    }
    if (elsewhere && !co_await provenThrough(elsewhere, wait))
        co_return false;
    // Measured from the last press on the places to be rebound, not from the newest press overall,
    // so recent typing on other keys does not lengthen the wait.
    const qint64 remaining = plan.lastPressMs + unpingableGuardMs - nowMs();
    co_return remaining <= 0 || co_await wait.wait(remaining);
}

QCoro::Task<bool> X11KeyBarriers::provenThrough(quint64 epoch, CancellableWait& wait)
{
    // No barrier covers an epoch that is still open, so it is closed here; otherwise nothing would
    // ever prove it.
    if (epoch > m_spares.proven()
        && std::none_of(m_barriers.cbegin(), m_barriers.cend(), [epoch](const Barrier& b) { return b.epoch >= epoch; }))
        start();
    // A window that has gone since its keys were sent reads none of them any more.
    for (Barrier& barrier : m_barriers) {
        if (barrier.serial && barrier.window != m_target) {
            XWindowAttributes attributes {};
            barrier.done = barrier.done || !XGetWindowAttributes(m_display, Window(barrier.window), &attributes);
        }
    }
    // The target answers only after it has handled every key sent before the ping; a slow target stretches this.
    while (true) {
        poll();
        // With no barrier left there is nothing to wait for, and first() below needs a non-empty
        // list.
        if (m_spares.proven() >= epoch || m_barriers.isEmpty())
            co_return true;
        const Barrier& first = m_barriers.first();
        // Expiry is a failure for a ping only; poll() has already taken an expired guard barrier
        // as done.
        if (first.serial && first.due.hasExpired()) {
            Log(QStringLiteral("[TextInput] 目标窗口长时间未响应，已停止输入"));
            co_return false;
        }
        // An echo is noticed only when poll() reads the event queue, hence the 1 ms steps. A guard
        // barrier has a known end, so one wait can cover the rest of it.
        if (!co_await wait.wait(first.serial ? 1 : qMax<qint64>(first.due.remainingTime(), 1)))
            co_return false;
    }
}
