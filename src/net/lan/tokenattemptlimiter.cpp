/*
 * Keeps one failure record per peer key and turns the count into a lock time. The caller supplies
 * the time, asks waitMs() before an attempt and reports the outcome through recordFailure() or
 * recordSuccess(), which drops the record.
 */
#include "net/lan/tokenattemptlimiter.h"

#include <QHostAddress>

QString TokenAttemptLimiter::keyOf(const QHostAddress& peer)
{
    bool isV4 = false;
    const quint32 v4 = peer.toIPv4Address(&isV4);
    if (isV4)
        return QHostAddress(v4).toString();
    Q_IPV6ADDR bytes = peer.toIPv6Address();
    std::fill(std::begin(bytes.c) + 8, std::end(bytes.c), 0);
    return QHostAddress(bytes).toString() + QStringLiteral("/64");
}

qint64 TokenAttemptLimiter::waitMs(const QHostAddress& peer, qint64 nowMs) const
{
    const auto it = m_entries.constFind(keyOf(peer));
    if (it == m_entries.constEnd() || nowMs - it->lastFailureMs >= forgetAfterMs)
        return 0;
    return std::max<qint64>(0, it->lockedUntilMs - nowMs);
}

void TokenAttemptLimiter::recordFailure(const QHostAddress& peer, qint64 nowMs)
{
    const QString key = keyOf(peer);
    auto it = m_entries.find(key);
    if (it == m_entries.end()) {
        // Runs before the insert, since erasing entries afterwards could invalidate the iterator.
        makeRoom(nowMs);
        it = m_entries.insert(key, Entry {});
    } else if (nowMs - it->lastFailureMs >= forgetAfterMs) {
        *it = Entry {};
    }
    ++it->failures;
    it->lastFailureMs = nowMs;
    if (it->failures >= freeFailures) {
        // The 5th failure locks for 1 s, the 6th for 2 s, the 11th for 60 s instead of 64. Capping
        // the shift at 16 keeps it from overflowing as failures grow.
        const int doublings = std::min(it->failures - freeFailures, 16);
        it->lockedUntilMs = nowMs + std::min(longestLockMs, firstLockMs << doublings);
    }
}

void TokenAttemptLimiter::recordSuccess(const QHostAddress& peer)
{
    m_entries.remove(keyOf(peer));
}

void TokenAttemptLimiter::makeRoom(qint64 nowMs)
{
    if (m_entries.size() < maxAddresses)
        return;
    m_entries.removeIf([nowMs](const auto& entry) { return nowMs - entry.value().lastFailureMs >= forgetAfterMs; });
    if (m_entries.size() < maxAddresses)
        return;
    // Reached only with a full table, so there is an element to erase.
    const auto oldest = std::min_element(m_entries.begin(), m_entries.end(),
        [](const Entry& a, const Entry& b) { return a.lastFailureMs < b.lastFailureMs; });
    m_entries.erase(oldest);
}
