/*
 * Lists the machine's interface addresses and finds the interface that carries the default route.
 * entries() queries the system on each call; defaultRouteInterface() reads the route table and
 * leaves the parsing to defaultRouteInterfaceIn(), which works on bytes alone and so accepts a
 * table from anywhere.
 */
#include "platform/systemnetworkinterfaces.h"

#include <QFile>

#include <ifaddrs.h>
#include <net/if.h>
#include <net/route.h>
#include <netdb.h>
#include <sys/socket.h>

#include <limits>

namespace {

// The routing table is small; a bound keeps a strange file from being read whole.
constexpr qint64 maxRouteTableBytes = 1 << 20;

} // namespace

NetworkInterfaces& NetworkInterfaces::system()
{
    static SystemNetworkInterfaces instance;
    return instance;
}

SystemNetworkInterfaces::SystemNetworkInterfaces(QString routeTablePath)
    : m_routeTablePath(std::move(routeTablePath))
{
}

std::optional<QList<NetworkInterfaceEntry>> SystemNetworkInterfaces::entries() const
{
    ifaddrs* list = nullptr;
    // A failed query gives nullopt, which a caller can tell from an empty list.
    if (getifaddrs(&list) != 0)
        return std::nullopt;

    QList<NetworkInterfaceEntry> result;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        NetworkInterfaceEntry item;
        item.name = entry->ifa_name ? QString::fromLocal8Bit(entry->ifa_name) : QString();
        item.flags = entry->ifa_flags;
        // ifa_addr may be null, so it is checked before the family is read through it.
        if (!entry->ifa_addr) {
            item.family = NetworkInterfaceEntry::Family::None;
        } else if (entry->ifa_addr->sa_family != AF_INET) {
            item.family = NetworkInterfaceEntry::Family::Other;
        } else {
            item.family = NetworkInterfaceEntry::Family::IPv4;
            char host[NI_MAXHOST] = {};
            if (getnameinfo(entry->ifa_addr, sizeof(sockaddr_in), host, sizeof host, nullptr, 0, NI_NUMERICHOST) == 0)
                item.address = QString::fromLatin1(host);
        }
        // One item per address record: an interface with two IPv4 addresses appears twice under
        // the same name.
        result.append(item);
    }
    freeifaddrs(list);
    return result;
}

QString SystemNetworkInterfaces::defaultRouteInterface() const
{
    QFile file(m_routeTablePath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return defaultRouteInterfaceIn(file.read(maxRouteTableBytes));
}

QString SystemNetworkInterfaces::defaultRouteInterfaceIn(const QByteArray& routeTable)
{
    // Columns: Iface Destination Gateway Flags RefCnt Use Metric Mask MTU Window IRTT; the first line is the header.
    QString best;
    qint64 bestMetric = std::numeric_limits<qint64>::max();
    const QList<QByteArray> lines = routeTable.split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines[i].simplified().split(' ');
        // Mask, at index 7, is the last column read. The empty piece after the final line feed is
        // dropped here too.
        if (fields.size() < 8)
            continue;
        bool ok = false;
        const quint32 destination = fields[1].toUInt(&ok, 16);
        if (!ok || destination != 0)
            continue;
        const quint32 mask = fields[7].toUInt(&ok, 16);
        if (!ok || mask != 0)
            continue;
        const quint32 flags = fields[3].toUInt(&ok, 16);
        if (!ok || !(flags & RTF_UP))
            continue;
        const qint64 metric = fields[6].toLongLong(&ok);
        if (!ok)
            continue;
        // Strictly less, so the earlier line wins a tie: metrics 600, 100, 100 pick the second
        // route.
        if (metric < bestMetric) {
            bestMetric = metric;
            best = QString::fromLocal8Bit(fields[0]);
        }
    }
    return best;
}
