#pragma once

#include <QHash>
#include <QString>

class Clock;
class NotificationCenter;

// "Every session is seen": one notification per new phone session, but not for a phone that comes again within
// the quiet period (a phone on a flaky network reconnects often). Main thread only.
class SessionNotices {
public:
    // At most maxPhones are remembered; beyond, the notes start afresh.
    SessionNotices(Clock& clock, NotificationCenter* notifications, qint64 quietMs, int maxPhones);

    // phoneKey tells phones apart (their identity, or their address while they have not described themselves).
    void announce(const QString& phoneKey, const QString& body);

private:
    Clock& m_clock;
    NotificationCenter* m_notifications;
    qint64 m_quietMs;
    int m_maxPhones;
    QHash<QString, qint64> m_lastAnnounced;
};
