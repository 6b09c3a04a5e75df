/*
 * Posts one notification for a phone's session and stays silent while that phone's last one lies
 * within the quiet period.
 */
#include "app/model/sessionnotices.h"

#include "platform/clock.h"
#include "platform/notificationcenter.h"

SessionNotices::SessionNotices(Clock& clock, NotificationCenter* notifications, qint64 quietMs, int maxPhones)
    : m_clock(clock)
    , m_notifications(notifications)
    , m_quietMs(quietMs)
    , m_maxPhones(maxPhones)
{
}

void SessionNotices::announce(const QString& phoneKey, const QString& body)
{
    const qint64 now = m_clock.uptimeMs();
    // Expired entries go first, so mere presence below means quiet: with quietMs 1000, a note from
    // 5000 is gone at 6000.
    m_lastAnnounced.removeIf([&](const auto& entry) { return now - entry.value() >= m_quietMs; });
    if (m_lastAnnounced.size() >= m_maxPhones)
        m_lastAnnounced.clear();
    const bool quiet = m_lastAnnounced.contains(phoneKey);
    // A reconnect keeps the phone quiet for another period from its latest session.
    m_lastAnnounced.insert(phoneKey, now);
    if (!quiet && m_notifications)
        m_notifications->post(QStringLiteral("Tessory"), body);
}
