#pragma once

#include <QList>
#include <QString>

#include <optional>

// One entry of the system's interface address list, as getifaddrs reports it.
struct NetworkInterfaceEntry {
    enum class Family { None, IPv4, Other };

    QString name; // empty when the entry has no name
    quint32 flags = 0; // IFF_* bits
    Family family = Family::None;
    // Numeric text of an IPv4 address; empty when it could not be converted.
    QString address;

    bool operator==(const NetworkInterfaceEntry&) const = default;
};

// The network interfaces of this machine, behind a seam so that address ranking can be tested with made-up lists.
class NetworkInterfaces {
public:
    virtual ~NetworkInterfaces() = default;

    // Every entry in the order the system gives them; nothing when the system refuses to list them.
    virtual std::optional<QList<NetworkInterfaceEntry>> entries() const = 0;
    // The name of the interface that carries the default IPv4 route, or an empty text.
    virtual QString defaultRouteInterface() const = 0;

    // The real interfaces of this machine.
    static NetworkInterfaces& system();
};
