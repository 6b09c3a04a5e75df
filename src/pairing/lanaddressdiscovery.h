#pragma once

#include "pairing/addressrow.h"
#include "pairing/ipwithmeta.h"

#include <QList>
#include <QSet>
#include <QStringList>

class NetworkInterfaces;

// The desktop's LAN addresses and the lists derived from them. Each call enumerates the interfaces afresh.
class LanAddressDiscovery {
public:
    static constexpr int maxPairingAddresses = 10;

    explicit LanAddressDiscovery(NetworkInterfaces& interfaces);
    // On the machine's real interfaces.
    static LanAddressDiscovery& shared();

    // At most one candidate per address, in enumeration order; empty when the interfaces cannot be listed.
    QList<IPWithMeta> candidates() const;
    QSet<QString> currentAddresses() const;
    // Ranked addresses, restricted to the chosen ones when any of them is present, at most 10.
    QStringList pairingList(const QStringList& chosen) const;
    // Every address with its best interface, ordered by address text.
    QList<AddressRow> addressRows() const;
    // The addresses announced to the relay: dotted quads only, unique, in ascending text order.
    QStringList relayLanAddresses() const;

    // The same lists from one enumeration, for callers that need several of them consistently.
    static QSet<QString> addressesOf(const QList<IPWithMeta>& candidates);
    static QStringList pairingListFrom(const QList<IPWithMeta>& candidates, const QStringList& chosen);
    static QList<AddressRow> addressRowsFrom(const QList<IPWithMeta>& candidates);
    static QStringList relayLanAddressesFrom(const QList<IPWithMeta>& candidates);

private:
    NetworkInterfaces& m_interfaces;
};
