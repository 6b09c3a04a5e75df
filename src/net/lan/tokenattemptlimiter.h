#pragma once

#include <QHash>
#include <QString>

class QHostAddress;

// Slows down an address that keeps presenting a wrong browser token: a few mistakes are free (a page left open
// from before the token changed), then each one locks the address out for twice as long as the last, up to a
// minute. IPv6 addresses count by their /64, since one device holds many of those. The bookkeeping is bounded:
// the oldest entries are forgotten first.
class TokenAttemptLimiter {
public:
    static constexpr int freeFailures = 5;
    static constexpr qint64 firstLockMs = 1'000;
    static constexpr qint64 longestLockMs = 60'000;
    // An address that has not failed for this long starts afresh.
    static constexpr qint64 forgetAfterMs = 10 * 60'000;
    static constexpr qsizetype maxAddresses = 256;

    // How long the address must still wait before its next attempt counts; 0 when it may try now.
    qint64 waitMs(const QHostAddress& peer, qint64 nowMs) const;
    void recordFailure(const QHostAddress& peer, qint64 nowMs);
    void recordSuccess(const QHostAddress& peer);
    qsizetype trackedAddresses() const { return m_entries.size(); }

private:
    struct Entry {
        int failures = 0;
        qint64 lastFailureMs = 0;
        qint64 lockedUntilMs = 0;
    };
    static QString keyOf(const QHostAddress& peer);
    void makeRoom(qint64 nowMs);

    QHash<QString, Entry> m_entries;
};
