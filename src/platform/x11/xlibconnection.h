#pragma once

#include "platform/clock.h"

#include <QString>

#include <atomic>

struct _XDisplay;

// One Xlib connection that may outlive its server. Xlib ends the process when a connection breaks; that is right in
// an X11 session (the desktop is gone), wrong in a Wayland session, where the X server is Xwayland and the
// compositor restarts it after a crash or on demand. With Reconnect, a broken connection is only marked lost: the
// owner notices after its Xlib calls return, the display is closed at the next safe point and opened again on a
// later use, at most once per retryIntervalMs while the server stays away. Used on one thread at a time.
class XlibConnection {
public:
    enum class OnLoss { EndProcess, Reconnect };
    // Log lines for the loss and the recovery; empty for none.
    struct Messages {
        QString lost;
        QString recovered;
    };
    static constexpr qint64 retryIntervalMs = 2000;

    // Opens `displayName` (or $DISPLAY when empty) at once; a failure is retried on use like a loss.
    XlibConnection(const QString& displayName, OnLoss onLoss, Messages messages, Clock& clock = Clock::system());
    ~XlibConnection();
    XlibConnection(const XlibConnection&) = delete;
    XlibConnection& operator=(const XlibConnection&) = delete;

    // Reconnect in a Wayland session, where the display is Xwayland's; EndProcess otherwise.
    static OnLoss policyForSession();

    // The usable display, opened (again) when the pace allows; null while the server is unreachable. Closes a display
    // lost since the last call first: call it outside any Xlib call on this connection.
    _XDisplay* acquire();
    // The display as it is, without opening: null when closed. A lost one is still returned until closeIfLost(), and
    // Xlib calls on it fail at once without touching the server.
    _XDisplay* display() const { return m_display; }
    bool isOpen() const { return m_display != nullptr; }
    // The server went away during a call on the display, which is not closed yet.
    bool isLost() const { return m_lost; }
    // Whether the server went away during the calls since the last check; if so the display is closed (and the loss
    // logged) and true returned. Everything derived from the old display is then invalid.
    bool closeIfLost();
    // Counts the displays opened so far, so that owners can tell a fresh one from the one they set up.
    quint64 generation() const { return m_generation; }

private:
    bool open();
    static void markLost(_XDisplay* display, void* connection);

    QString m_displayName;
    OnLoss m_onLoss;
    Messages m_messages;
    Clock& m_clock;
    _XDisplay* m_display = nullptr;
    std::atomic<bool> m_lost = false;
    bool m_recovering = false;
    qint64 m_nextAttemptMs = 0;
    quint64 m_generation = 0;
};
