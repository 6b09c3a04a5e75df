/*
 * Opens a private client connection to the compositor, binds the first seat, virtual keyboard
 * manager and data control manager announced, and moves events and requests across it. The
 * constructor does two roundtrips, so the globals are known when it returns; later the socket
 * notifier drives pump(), and sync() loops over the same pump() until its callback fires. Once
 * checkError() finds an error it sets the shared lost flag, after which flush(), pump() and sync()
 * return false at once.
 */
#include "platform/wayland/waylandconnection.h"

#include "diagnostics/log.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSocketNotifier>

#include <wayland/virtual-keyboard-unstable-v1-client-protocol.h>
#include <wayland/wlr-data-control-unstable-v1-client-protocol.h>

#include <cerrno>
#include <poll.h>
#include <wayland-client.h>

namespace {

void onSyncDone(void* data, wl_callback* callback, uint32_t)
{
    *static_cast<bool*>(data) = true;
    wl_callback_destroy(callback);
}

const wl_callback_listener syncListener = { .done = onSyncDone };

} // namespace

WaylandConnection::WaylandConnection(const QString& displayName, QObject* parent)
    : QObject(parent)
{
    const QByteArray name = displayName.toLocal8Bit();
    // A null name lets libwayland choose the display; the lines below repeat its fallback so that
    // log messages can name it.
    m_display = wl_display_connect(name.isEmpty() ? nullptr : name.constData());
    m_displayName = displayName.isEmpty() ? qEnvironmentVariable("WAYLAND_DISPLAY") : displayName;
    if (m_displayName.isEmpty())
        m_displayName = QStringLiteral("wayland-0");
    if (!m_display)
        return;
    m_state->connected = true;
    // Static because libwayland keeps the pointer to the listener, which later registry events
    // still use.
    static const wl_registry_listener listener = {
        .global = &WaylandConnection::onGlobal,
        .global_remove = &WaylandConnection::onGlobalRemove,
    };
    m_registry = wl_display_get_registry(m_display);
    wl_registry_add_listener(m_registry, &listener, this);
    // The globals, then whatever binding them sent back (the seat's name and capabilities).
    if (wl_display_roundtrip(m_display) < 0 || wl_display_roundtrip(m_display) < 0) {
        // Nobody can be connected to lost() during construction, so a creator learns of this
        // failure from isUsable().
        checkError();
        return;
    }
    // The probe that chooses the backend runs before the application exists, and has no events to wait for.
    if (!QCoreApplication::instance())
        return;
    m_notifier = new QSocketNotifier(wl_display_get_fd(m_display), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &WaylandConnection::dispatchIncoming);
}

WaylandConnection::~WaylandConnection()
{
    if (!m_display)
        return;
    if (m_virtualKeyboardManager)
        zwp_virtual_keyboard_manager_v1_destroy(m_virtualKeyboardManager);
    if (m_dataControlManager)
        zwlr_data_control_manager_v1_destroy(m_dataControlManager);
    if (m_seat)
        wl_seat_destroy(m_seat);
    if (m_registry)
        wl_registry_destroy(m_registry);
    // Destroying proxies may leave requests queued, and disconnecting does not send them. The
    // proxies go first because they belong to the display.
    wl_display_flush(m_display);
    wl_display_disconnect(m_display);
}

void WaylandConnection::onGlobal(
    void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version)
{
    auto* self = static_cast<WaylandConnection*>(data);
    const QByteArray iface(interface);
    // The first seat: the one a desktop session has.
    if (iface == wl_seat_interface.name && !self->m_seat) {
        self->m_seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
        self->m_seatName = name;
        self->m_state->hasSeat = true;
    } else if (iface == zwp_virtual_keyboard_manager_v1_interface.name && !self->m_virtualKeyboardManager) {
        self->m_virtualKeyboardManager = static_cast<zwp_virtual_keyboard_manager_v1*>(
            wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
        self->m_state->hasVirtualKeyboardManager = true;
    } else if (iface == zwlr_data_control_manager_v1_interface.name && !self->m_dataControlManager) {
        // A bind may not ask for more than the compositor announced: an offer of 1 binds 1, an
        // offer of 3 binds 2.
        self->m_dataControlVersion = qMin<uint32_t>(version, 2);
        self->m_dataControlManager = static_cast<zwlr_data_control_manager_v1*>(
            wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, self->m_dataControlVersion));
        self->m_state->hasDataControl = true;
    }
}

void WaylandConnection::onGlobalRemove(void* data, wl_registry*, uint32_t name)
{
    auto* self = static_cast<WaylandConnection*>(data);
    // m_seatName is 0 until a seat is bound, hence the second test. The proxy itself stays until
    // the destructor, so pointers from seat() do not dangle.
    if (name == self->m_seatName && self->m_seat)
        self->m_state->hasSeat = false;
}

bool WaylandConnection::checkError()
{
    if (!m_display)
        return false;
    const int error = wl_display_get_error(m_display);
    if (!error)
        return true;
    // Display errors are permanent, so later calls come here again; the exchange lets the first
    // one alone log and emit.
    if (!m_state->lost.exchange(true)) {
        Log(QStringLiteral("[Wayland] 与合成器（") + m_displayName + QStringLiteral("）的连接已断开，错误码 ")
            + QString::number(error));
        // A closed socket stays readable, and an enabled notifier would fire without end.
        if (m_notifier)
            m_notifier->setEnabled(false);
        Q_EMIT lost();
    }
    return false;
}

bool WaylandConnection::flush()
{
    if (!isUsable())
        return false;
    // A full socket buffer (EAGAIN) only delays: the rest goes with the next flush.
    if (wl_display_flush(m_display) < 0 && errno != EAGAIN)
        return checkError();
    // Also reached after EAGAIN, so true can mean that some requests are still queued.
    return checkError();
}

bool WaylandConnection::pump(int timeoutMs, int extraFd)
{
    if (!isUsable())
        return false;
    // Preparing to read fails while events are still queued, so they are dispatched until the
    // queue is empty. Success must be paired with either wl_display_read_events() or
    // wl_display_cancel_read().
    while (wl_display_prepare_read(m_display) != 0) {
        if (wl_display_dispatch_pending(m_display) < 0) {
            checkError();
            return false;
        }
    }
    // Requests must leave before the wait, or the compositor could not answer what it has not
    // received.
    wl_display_flush(m_display);
    pollfd fds[2] = { { wl_display_get_fd(m_display), POLLIN, 0 }, { extraFd, POLLIN, 0 } };
    const int ready = poll(fds, extraFd >= 0 ? 2 : 1, timeoutMs);
    if (ready > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
        if (wl_display_read_events(m_display) < 0) {
            checkError();
            return false;
        }
    } else {
        // Timeout, a failed poll and activity on extraFd alone all end here, giving up the read
        // prepared above.
        wl_display_cancel_read(m_display);
    }
    // Reading merely queues the events; the listeners run here.
    if (wl_display_dispatch_pending(m_display) < 0) {
        checkError();
        return false;
    }
    // A hangup or error counts as readable, so the caller's own read gets to see it. False covers
    // a timeout as well as a lost connection.
    return extraFd >= 0 && ready > 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR));
}

bool WaylandConnection::sync(int timeoutMs)
{
    if (!isUsable())
        return false;
    bool done = false;
    wl_callback* callback = wl_display_sync(m_display);
    wl_callback_add_listener(callback, &syncListener, &done);
    const QDeadlineTimer deadline(timeoutMs);
    // Unrelated events also end a pump, so each round waits for what is left: woken after 300 of
    // 2000 ms, the next waits 1700.
    while (!done && isUsable() && !deadline.hasExpired())
        pump(int(qMax<qint64>(deadline.remainingTime(), 0)));
    if (!done) {
        // A late answer must not write into this finished frame: it goes to a flag nobody reads.
        static bool ignored = false;
        wl_callback_set_user_data(callback, &ignored);
        // A lost connection was already logged by checkError(), so this message is for a silent
        // compositor.
        if (isUsable())
            Log(QStringLiteral("[Wayland] 合成器 ") + QString::number(timeoutMs) + QStringLiteral(" 毫秒内没有回应"));
        return false;
    }
    return true;
}

void WaylandConnection::dispatchIncoming()
{
    pump(0);
}

bool WaylandConnection::compositorOffersVirtualKeyboard(const QString& displayName)
{
    WaylandConnection probe(displayName);
    // The manager alone is not enough, since creating a virtual keyboard takes a seat too.
    return probe.isUsable() && probe.m_state->hasVirtualKeyboardManager && probe.m_state->hasSeat;
}

bool WaylandConnection::canConnect(const QString& displayName)
{
    const QByteArray name = displayName.toLocal8Bit();
    // Connects the socket and closes it again without a roundtrip, so the globals are not looked
    // at.
    wl_display* display = wl_display_connect(name.isEmpty() ? nullptr : name.constData());
    if (display)
        wl_display_disconnect(display);
    return display != nullptr;
}
