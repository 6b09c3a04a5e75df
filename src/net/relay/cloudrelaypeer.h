#pragma once

#include <QString>

#include <optional>

// The phone matched on the relay. The name stays absent until the phone has announced it; an absent name equals
// only an absent name.
struct CloudRelayPeer {
    QString deviceID;
    std::optional<QString> name;

    bool operator==(const CloudRelayPeer&) const = default;
};
