/*
 * Reads the system's interfaces and shapes the ranked candidates for different users: a set of
 * current addresses, the list for the pairing code, the rows of the picker and the list sent over
 * the relay. Each public query reads the interfaces afresh through candidates, so two calls can
 * differ when the network changes between them. The shaping is done by separate functions that
 * work only on the list they are given.
 */
#include "pairing/lanaddressdiscovery.h"

#include "pairing/addressranking.h"
#include "platform/networkinterfaces.h"

#include <QHash>
#include <QMap>

#include <algorithm>

// Only a reference is kept, so the interfaces object must outlive this one.
LanAddressDiscovery::LanAddressDiscovery(NetworkInterfaces& interfaces)
    : m_interfaces(interfaces)
{
}

LanAddressDiscovery& LanAddressDiscovery::shared()
{
    // Built on the first call; C++ makes that initialisation happen once even with several threads
    // calling.
    static LanAddressDiscovery instance(NetworkInterfaces::system());
    return instance;
}

QList<IPWithMeta> LanAddressDiscovery::candidates() const
{
    const std::optional<QList<NetworkInterfaceEntry>> entries = m_interfaces.entries();
    // A failed read looks the same to callers as a machine without a usable address.
    if (!entries)
        return {};
    return AddressRanking::candidates(*entries, m_interfaces.defaultRouteInterface());
}

QSet<QString> LanAddressDiscovery::currentAddresses() const
{
    return addressesOf(candidates());
}

QStringList LanAddressDiscovery::pairingList(const QStringList& chosen) const
{
    return pairingListFrom(candidates(), chosen);
}

QList<AddressRow> LanAddressDiscovery::addressRows() const
{
    return addressRowsFrom(candidates());
}

QStringList LanAddressDiscovery::relayLanAddresses() const
{
    return relayLanAddressesFrom(candidates());
}

QSet<QString> LanAddressDiscovery::addressesOf(const QList<IPWithMeta>& candidates)
{
    QSet<QString> addresses;
    for (const IPWithMeta& candidate : candidates)
        addresses.insert(candidate.ip);
    return addresses;
}

QStringList LanAddressDiscovery::pairingListFrom(const QList<IPWithMeta>& candidates, const QStringList& chosen)
{
    QList<IPWithMeta> ranked = candidates;
    // The sort is stable, so addresses of equal priority stay in the order they were discovered.
    std::stable_sort(
        ranked.begin(), ranked.end(), [](const IPWithMeta& a, const IPWithMeta& b) { return a.priority > b.priority; });

    QStringList addresses;
    for (const IPWithMeta& candidate : ranked)
        addresses.append(candidate.ip);

    // The choice only filters: the result follows the ranking, not the order in which the
    // addresses were chosen.
    if (!chosen.isEmpty()) {
        const QSet<QString> chosenSet(chosen.begin(), chosen.end());
        QStringList kept;
        for (const QString& address : addresses) {
            if (chosenSet.contains(address))
                kept.append(address);
        }
        // A choice that matches nothing here (another network) must not leave the code empty.
        if (!kept.isEmpty())
            addresses = kept;
    }
    // The cut comes after the filter, so a chosen address with a low rank is not pushed out by
    // better ones that were not chosen.
    return addresses.mid(0, maxPairingAddresses);
}

QList<AddressRow> LanAddressDiscovery::addressRowsFrom(const QList<IPWithMeta>& candidates)
{
    // QMap orders its keys as text, which is the order the picker shows.
    QMap<QString, IPWithMeta> best;
    for (const IPWithMeta& candidate : candidates) {
        // One row per address, from the candidate with the highest priority; on a tie the first
        // one stays, and with it its interface name.
        const auto existing = best.constFind(candidate.ip);
        if (existing == best.constEnd() || candidate.priority > existing->priority)
            best.insert(candidate.ip, candidate);
    }
    QList<AddressRow> rows;
    rows.reserve(best.size());
    for (const IPWithMeta& candidate : std::as_const(best))
        rows.append({ candidate.ip, candidate.interfaceName });
    return rows;
}

QStringList LanAddressDiscovery::relayLanAddressesFrom(const QList<IPWithMeta>& candidates)
{
    const auto isDottedQuad = [](const QString& ip) {
        const QStringList fields = ip.split(u'.');
        if (fields.size() != 4)
            return false;
        for (const QString& field : fields) {
            if (field.isEmpty() || field.size() > 3)
                return false;
            for (const QChar c : field) {
                if (c < u'0' || c > u'9')
                    return false;
            }
            if (field.toInt() > 255)
                return false;
        }
        return true;
    };
    QStringList addresses;
    for (const IPWithMeta& candidate : candidates) {
        if (isDottedQuad(candidate.ip))
            addresses.append(candidate.ip);
    }
    // Sorted as text, without regard to priority, so a change of rank alone does not alter the
    // list.
    addresses.sort();
    addresses.removeDuplicates();
    return addresses;
}
