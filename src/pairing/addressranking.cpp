/*
 * Filters network interface entries down to IPv4 addresses a phone may reach and gives each a
 * priority. The priority is the sum of interfaceBase and rangeBonus; the gaps between the ranges
 * are large enough that the range often outweighs the interface. The result is not sorted: it
 * keeps the order of the entries, and ranking by priority is left to the user of the list.
 */
#include "pairing/addressranking.h"

#include <QHash>

namespace {

// Compared with the lower-cased name, so entries here and in excludedFragments must be lower case.
const QStringList excludedPrefixes = {
    QStringLiteral("utun"),
    // Bridges and containers.
    QStringLiteral("docker"),
    QStringLiteral("br-"),
    QStringLiteral("virbr"),
    QStringLiteral("veth"),
    QStringLiteral("cni"),
    QStringLiteral("flannel"),
    // Tunnels and VPNs.
    QStringLiteral("tun"),
    QStringLiteral("wg"),
    QStringLiteral("tailscale"),
    QStringLiteral("zt"),
};

// These match anywhere in the name, so "bridge100" is dropped as well.
const QStringList excludedFragments = {
    QStringLiteral("tap"),
    QStringLiteral("vpn"),
    QStringLiteral("ppp"),
    QStringLiteral("bridge"),
};

} // namespace

bool AddressRanking::isUsableInterface(const QString& name)
{
    const QString lower = name.toLower();
    if (lower == u"lo0" || lower == u"lo")
        return false;
    for (const QString& prefix : excludedPrefixes) {
        if (lower.startsWith(prefix))
            return false;
    }
    for (const QString& fragment : excludedFragments) {
        if (lower.contains(fragment))
            return false;
    }
    return true;
}

int AddressRanking::interfaceBase(const QString& name, const QString& defaultRouteInterface)
{
    const QString lower = name.toLower();
    // An empty default route means that none is known and matches nothing. That name is compared
    // with exact case, unlike the prefixes.
    if (lower == u"en0" || (!defaultRouteInterface.isEmpty() && name == defaultRouteInterface))
        return 20;
    if (lower.startsWith(u"en") || lower.startsWith(u"eth") || lower.startsWith(u"wl"))
        return 10;
    return 5;
}

int AddressRanking::rangeBonus(const QString& ip)
{
    if (ip.startsWith(u"172.")) {
        const QStringList fields = ip.split(u'.', Qt::SkipEmptyParts);
        bool ok = false;
        const int second = fields.size() > 1 ? fields[1].toInt(&ok, 10) : 0;
        return ok && second >= 16 && second <= 31 ? 100 : 80;
    }
    if (ip.startsWith(u"192.168."))
        return 70;
    if (ip.startsWith(u"10."))
        return 60;
    return 0;
}

QList<IPWithMeta> AddressRanking::candidates(
    const QList<NetworkInterfaceEntry>& entries, const QString& defaultRouteInterface)
{
    QList<IPWithMeta> result;
    // Positions in result stay valid because entries are only appended or replaced in place.
    QHash<QString, qsizetype> indexOfAddress;
    for (const NetworkInterfaceEntry& entry : entries) {
        if (entry.name.isEmpty() || entry.family == NetworkInterfaceEntry::Family::None)
            continue;
        if (!isUsableInterface(entry.name) || entry.family != NetworkInterfaceEntry::Family::IPv4)
            continue;
        if (entry.address.isEmpty() || entry.address == u"127.0.0.1" || entry.address.startsWith(u"169.254."))
            continue;

        IPWithMeta candidate { entry.address,
            interfaceBase(entry.name, defaultRouteInterface) + rangeBonus(entry.address), entry.name };
        const auto existing = indexOfAddress.constFind(candidate.ip);
        if (existing == indexOfAddress.constEnd()) {
            indexOfAddress.insert(candidate.ip, result.size());
            result.append(std::move(candidate));
        } else if (candidate.priority > result[*existing].priority) {
            // The better entry takes over the earlier one's position; on equal priority the first
            // one met stays.
            result[*existing] = std::move(candidate);
        }
    }
    return result;
}
