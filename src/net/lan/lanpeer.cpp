/*
 * Sorts a peer address into local or not, judging IPv4 and IPv6 by separate rules.
 */
#include "net/lan/lanpeer.h"

#include <QHostAddress>

bool LanPeer::isLocal(const QHostAddress& address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    if (isV4) {
        // An IPv4 peer of a dual-stack listener can arrive as a mapped IPv6 address; rebuilt as
        // plain IPv4 it can match the ranges below, where /12 takes in 172.16 to 172.31.
        const QHostAddress plain(v4);
        static const std::pair<QHostAddress, int> privateRanges[] = {
            { QHostAddress(QStringLiteral("10.0.0.0")), 8 },
            { QHostAddress(QStringLiteral("172.16.0.0")), 12 },
            { QHostAddress(QStringLiteral("192.168.0.0")), 16 },
        };
        return plain.isLoopback() || plain.isLinkLocal()
            || std::any_of(std::begin(privateRanges), std::end(privateRanges),
                [&](const auto& range) { return plain.isInSubnet(range.first, range.second); });
    }
    if (address.protocol() != QAbstractSocket::IPv6Protocol)
        return false;
    return address.isLoopback() || address.isLinkLocal() || address.isUniqueLocalUnicast();
}
