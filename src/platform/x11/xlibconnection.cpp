#include "platform/x11/xlibconnection.h"

#include "diagnostics/log.h"
#include "platform/x11/x11display.h"

#include <mutex>

#include <X11/Xlib.h>

namespace {

// Process-wide, and called before the display's own exit handler: Xlib's default prints and exits right here. Ours
// returns, so that each display's exit handler decides: markLost for connections that survive, Xlib's exit for any
// other display in the process.
int returnToExitHandler(Display*)
{
    return 0;
}

} // namespace

XlibConnection::XlibConnection(const QString& displayName, OnLoss onLoss, Messages messages, Clock& clock)
    : m_displayName(displayName)
    , m_onLoss(onLoss)
    , m_messages(std::move(messages))
    , m_clock(clock)
{
    if (!open())
        m_nextAttemptMs = m_clock.uptimeMs() + retryIntervalMs;
}

XlibConnection::~XlibConnection()
{
    if (m_display)
        XCloseDisplay(m_display);
}

XlibConnection::OnLoss XlibConnection::policyForSession()
{
    return waylandSessionRunning() ? OnLoss::Reconnect : OnLoss::EndProcess;
}

bool XlibConnection::open()
{
    const QByteArray name = m_displayName.toLocal8Bit();
    Display* display = XOpenDisplay(m_displayName.isEmpty() ? nullptr : name.constData());
    if (!display)
        return false;
    if (m_onLoss == OnLoss::Reconnect) {
        static std::once_flag installed;
        std::call_once(installed, [] { XSetIOErrorHandler(returnToExitHandler); });
        XSetIOErrorExitHandler(display, &XlibConnection::markLost, this);
    }
    m_display = display;
    m_lost = false;
    ++m_generation;
    return true;
}

void XlibConnection::markLost(Display*, void* connection)
{
    // Inside an Xlib call: only note it. From here on libX11 sends and reads nothing on this display (its I/O
    // error flag short-cuts every request, reply and event read), so the call returns with a failure.
    static_cast<XlibConnection*>(connection)->m_lost = true;
}

bool XlibConnection::closeIfLost()
{
    if (!m_display || !m_lost)
        return false;
    // libX11 frees a display marked with an I/O error without writing to it.
    XCloseDisplay(m_display);
    m_display = nullptr;
    m_lost = false;
    m_recovering = true;
    // The first use after a loss may reconnect at once: a restarted server is usually there already.
    m_nextAttemptMs = m_clock.uptimeMs();
    if (!m_messages.lost.isEmpty())
        Log(m_messages.lost);
    return true;
}

_XDisplay* XlibConnection::acquire()
{
    closeIfLost();
    if (m_display)
        return m_display;
    const qint64 now = m_clock.uptimeMs();
    if (now < m_nextAttemptMs)
        return nullptr;
    if (!open()) {
        m_nextAttemptMs = now + retryIntervalMs;
        return nullptr;
    }
    if (m_recovering && !m_messages.recovered.isEmpty())
        Log(m_messages.recovered);
    m_recovering = false;
    return m_display;
}
