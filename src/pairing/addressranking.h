#pragma once

#include "pairing/ipwithmeta.h"
#include "platform/networkinterfaces.h"

#include <QList>

// Which interface addresses a phone can reach, and how likely: loopback, tunnels, VPNs, bridges, containers and
// link-local addresses are dropped; private ranges and the primary interface rank first.
class AddressRanking {
public:
    // Whether an interface of this name can carry an address a phone on the LAN reaches.
    static bool isUsableInterface(const QString& name);
    // 20 for the primary interface (en0 or the one with the default route), 10 for other wired or wireless
    // interfaces, 5 otherwise.
    static int interfaceBase(const QString& name, const QString& defaultRouteInterface);
    // What the address range adds to the interface's base.
    static int rangeBonus(const QString& ip);

    // One candidate per usable address, the best-ranked where an address occurs more than once, in the order met.
    static QList<IPWithMeta> candidates(
        const QList<NetworkInterfaceEntry>& entries, const QString& defaultRouteInterface);
};
