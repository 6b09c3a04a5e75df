#pragma once

#include <QString>

// One LAN address candidate with its rank (lower ranks first) and the interface it was found on.
struct IPWithMeta {
    QString ip;
    int priority = 0;
    QString interfaceName;

    bool operator==(const IPWithMeta&) const = default;
};
