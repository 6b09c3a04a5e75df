#pragma once

#include <QHash>
#include <QString>

// One LAN address candidate with its rank (higher is better) and the interface it was found on.
struct IPWithMeta {
    QString ip;
    int priority = 0;
    QString interfaceName;

    bool operator==(const IPWithMeta&) const = default;
};

inline size_t qHash(const IPWithMeta& candidate, size_t seed = 0)
{
    return qHashMulti(seed, candidate.ip, candidate.priority, candidate.interfaceName);
}
