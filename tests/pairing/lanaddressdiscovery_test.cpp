/*
 * Checks how the computer's addresses are filtered, ranked and listed for pairing and for the
 * relay, and how the default route is read from the system. Most tests fill a fake interface list
 * and then ask a discovery object built on it, which sees entries added after its construction.
 * The expected ranks behave like a sum of a part for the address range and a part for the
 * interface. The last two tests use the system implementation, one on a fixed routing table and
 * one on the machine the tests run on.
 */
#include "pairing/addressranking.h"
#include "pairing/lanaddressdiscovery.h"
#include "platform/fake/fakenetworkinterfaces.h"
#include "platform/systemnetworkinterfaces.h"

#include <gtest/gtest.h>

namespace {

using Family = NetworkInterfaceEntry::Family;

class LanAddressDiscoveryTest : public ::testing::Test {
protected:
    QList<IPWithMeta> candidates() const { return discovery.candidates(); }
    // Returns -1 for an address that is no candidate, which none of the expected ranks equals.
    int priorityOf(const QString& ip) const
    {
        for (const IPWithMeta& candidate : candidates()) {
            if (candidate.ip == ip)
                return candidate.priority;
        }
        return -1;
    }

    // Must be declared before discovery, which is constructed from it.
    FakeNetworkInterfaces interfaces;
    LanAddressDiscovery discovery { interfaces };
};

TEST_F(LanAddressDiscoveryTest, RanksByRangeAndInterface)
{
    const struct {
        const char* interfaceName;
        const char* ip;
        int priority;
    } cases[] = {
        { "en0", "192.168.1.5", 90 },
        { "en1", "10.0.0.7", 70 },
        { "EN0", "172.20.1.1", 120 },
        { "en2", "172.5.1.1", 90 },
        { "en3", "172.31.0.1", 110 },
        { "en4", "172.32.0.1", 90 },
        { "en5", "172..16.0.9", 110 }, // empty fields are skipped when finding the second one
        { "eth0", "192.168.2.2", 80 },
        { "wlp3s0", "10.1.1.1", 70 },
        { "enp0s31f6", "8.8.8.8", 10 },
        { "awdl0", "192.168.3.3", 75 },
        { "something", "100.64.0.1", 5 },
    };
    // All rows are present at once, so each needs a different address: an address yields a single
    // candidate, and the lookup goes by address.
    for (const auto& c : cases)
        interfaces.add(QString::fromUtf8(c.interfaceName), QString::fromUtf8(c.ip));
    for (const auto& c : cases)
        EXPECT_EQ(priorityOf(QString::fromUtf8(c.ip)), c.priority) << c.interfaceName << " " << c.ip;
    EXPECT_EQ(discovery.pairingList({}).mid(0, 2),
        (QStringList { QStringLiteral("172.20.1.1"), QStringLiteral("172.31.0.1") }));
}

TEST_F(LanAddressDiscoveryTest, DropsInterfacesAndAddressesAPhoneCannotReach)
{
    // The last two rows are on en0, which is otherwise accepted, so there the loopback or
    // link-local address is the reason. In the rows above it is the interface name, which may
    // match in the middle and in any case, as myTAP1 and ipvpn show.
    const char* dropped[][2] = {
        { "lo", "192.168.50.1" },
        { "lo0", "192.168.50.2" },
        { "utun3", "192.168.50.3" },
        { "bridge100", "192.168.50.4" },
        { "myTAP1", "192.168.50.5" },
        { "ipvpn", "192.168.50.6" },
        { "ppp0", "192.168.50.7" },
        { "docker0", "172.17.0.1" },
        { "br-1a2b3c", "172.18.0.1" },
        { "virbr0", "192.168.122.1" },
        { "veth12ab", "192.168.50.8" },
        { "cni0", "10.88.0.1" },
        { "flannel.1", "10.244.0.0" },
        { "tun0", "10.8.0.2" },
        { "wg0", "10.9.0.2" },
        { "tailscale0", "100.100.1.1" },
        { "ztabcdef", "10.147.17.1" },
        { "en0", "127.0.0.1" },
        { "en0", "169.254.10.20" },
    };
    for (const auto& entry : dropped)
        interfaces.add(QString::fromUtf8(entry[0]), QString::fromUtf8(entry[1]));
    // Entries without a name, without an address, of another family or whose address could not be converted.
    QList<NetworkInterfaceEntry> entries = *interfaces.entries();
    // Each of these lacks one thing a candidate needs. The final entry is complete and on the same
    // en0, which shows that faulty entries do not take their interface down with them.
    entries.append({ QString(), 0, Family::IPv4, QStringLiteral("192.168.60.1") });
    entries.append({ QStringLiteral("en0"), 0, Family::None, QString() });
    entries.append({ QStringLiteral("en0"), 0, Family::Other, QStringLiteral("fe80::1") });
    entries.append({ QStringLiteral("en0"), 0, Family::IPv4, QString() });
    entries.append({ QStringLiteral("en0"), 0, Family::IPv4, QStringLiteral("192.168.1.9") });
    // The list edited here is a copy, so the fake has to be given it back.
    interfaces.setEntries(entries);

    EXPECT_EQ(candidates(), (QList<IPWithMeta> { { QStringLiteral("192.168.1.9"), 90, QStringLiteral("en0") } }));
}

TEST_F(LanAddressDiscoveryTest, DefaultRouteInterfaceRanksAsThePrimaryOne)
{
    interfaces.add(QStringLiteral("wlp2s0"), QStringLiteral("192.168.1.20"));
    interfaces.add(QStringLiteral("enp0s25"), QStringLiteral("192.168.1.30"));
    // The default route lifts wlp2s0 from 70 + 10 to the 70 + 20 that en0 would get, while enp0s25
    // stays at 80.
    interfaces.setDefaultRouteInterface(QStringLiteral("wlp2s0"));
    EXPECT_EQ(priorityOf(QStringLiteral("192.168.1.20")), 90);
    EXPECT_EQ(priorityOf(QStringLiteral("192.168.1.30")), 80);
    EXPECT_EQ(
        discovery.pairingList({}), (QStringList { QStringLiteral("192.168.1.20"), QStringLiteral("192.168.1.30") }));
}

TEST_F(LanAddressDiscoveryTest, OneCandidatePerAddressTheBestRankedWins)
{
    // The best entry is added between two weaker ones, so keeping the first or the last would both
    // fail: en0 gives 90, en5 and en6 give 80. x1 and x2 tie at 65, and the first one stays.
    interfaces.add(QStringLiteral("en5"), QStringLiteral("192.168.1.5"));
    interfaces.add(QStringLiteral("en0"), QStringLiteral("192.168.1.5"));
    interfaces.add(QStringLiteral("en6"), QStringLiteral("192.168.1.5"));
    interfaces.add(QStringLiteral("x1"), QStringLiteral("10.0.0.1"));
    interfaces.add(QStringLiteral("x2"), QStringLiteral("10.0.0.1"));
    EXPECT_EQ(candidates(),
        (QList<IPWithMeta> { { QStringLiteral("192.168.1.5"), 90, QStringLiteral("en0") },
            { QStringLiteral("10.0.0.1"), 65, QStringLiteral("x1") } }));
}

TEST_F(LanAddressDiscoveryTest, PairingListHonoursAMatchingChoiceAndTheCap)
{
    // Added in the reverse of the ranking, so the expected order cannot come from the order of
    // insertion.
    interfaces.add(QStringLiteral("en1"), QStringLiteral("10.0.0.7"));
    interfaces.add(QStringLiteral("en0"), QStringLiteral("192.168.1.5"));
    const QStringList ranked { QStringLiteral("192.168.1.5"), QStringLiteral("10.0.0.7") };
    EXPECT_EQ(discovery.pairingList({}), ranked);
    EXPECT_EQ(discovery.pairingList({ QStringLiteral("10.0.0.7") }), QStringList { QStringLiteral("10.0.0.7") });
    // A choice selects but does not sort: the addresses come back by rank, not in the order
    // chosen.
    EXPECT_EQ(discovery.pairingList({ QStringLiteral("10.0.0.7"), QStringLiteral("192.168.1.5") }), ranked);
    // A choice that matches no present address is ignored, so the pairing list does not become
    // empty because of it.
    EXPECT_EQ(discovery.pairingList({ QStringLiteral("192.168.9.9") }), ranked);

    for (int i = 0; i < 9; ++i)
        interfaces.add(QStringLiteral("en%1").arg(i + 2), QStringLiteral("10.0.1.%1").arg(i + 1));
    EXPECT_EQ(candidates().size(), 11);
    const QStringList list = discovery.pairingList({});
    EXPECT_EQ(list.size(), 10);
    EXPECT_EQ(list.first(), QStringLiteral("192.168.1.5"));
}

TEST_F(LanAddressDiscoveryTest, AddressRowsAreOrderedAsTextWithTheBestInterface)
{
    interfaces.add(QStringLiteral("en3"), QStringLiteral("192.168.1.3"));
    interfaces.add(QStringLiteral("wlan0"), QStringLiteral("192.168.1.20"));
    interfaces.add(QStringLiteral("other"), QStringLiteral("10.0.0.1"));
    interfaces.add(QStringLiteral("en0"), QStringLiteral("10.0.0.1"));
    EXPECT_EQ(discovery.addressRows(),
        (QList<AddressRow> { { QStringLiteral("10.0.0.1"), QStringLiteral("en0") },
            { QStringLiteral("192.168.1.20"), QStringLiteral("wlan0") },
            { QStringLiteral("192.168.1.3"), QStringLiteral("en3") } }));
    EXPECT_EQ(discovery.currentAddresses(),
        (QSet<QString> { QStringLiteral("10.0.0.1"), QStringLiteral("192.168.1.20"), QStringLiteral("192.168.1.3") }));
    EXPECT_EQ(discovery.relayLanAddresses(),
        (QStringList { QStringLiteral("10.0.0.1"), QStringLiteral("192.168.1.20"), QStringLiteral("192.168.1.3") }));
}

TEST_F(LanAddressDiscoveryTest, RelayAddressesAreDottedQuadsOnly)
{
    const QList<IPWithMeta> candidates { { QStringLiteral("192.168.1.300"), 70, {} },
        { QStringLiteral("1.2.3"), 0, {} }, { QStringLiteral("a.b.c.d"), 0, {} },
        { QStringLiteral("10.0.0.1"), 60, {} }, { QStringLiteral("10.0.0.1"), 60, QStringLiteral("x") },
        { QStringLiteral("1.2.3.4.5"), 0, {} } };
    EXPECT_EQ(LanAddressDiscovery::relayLanAddressesFrom(candidates), QStringList { QStringLiteral("10.0.0.1") });
}

TEST_F(LanAddressDiscoveryTest, EveryListIsEmptyWhenTheSystemRefusesToListInterfaces)
{
    // A usable address is added first, so the empty lists below can only come from the failure.
    interfaces.add(QStringLiteral("en0"), QStringLiteral("192.168.1.5"));
    interfaces.setFailing();
    EXPECT_TRUE(candidates().isEmpty());
    EXPECT_TRUE(discovery.currentAddresses().isEmpty());
    EXPECT_TRUE(discovery.pairingList({ QStringLiteral("192.168.1.5") }).isEmpty());
    EXPECT_TRUE(discovery.addressRows().isEmpty());
    EXPECT_TRUE(discovery.relayLanAddresses().isEmpty());
}

TEST(SystemNetworkInterfaces, FindsTheDefaultRouteWithTheLowestMetric)
{
    // Destination 00000000 marks a default route. Of the two that are up, enp0s25 wins with metric
    // 100 against 600. down0 has the lowest metric, 1, but its flags 0002 lack the up bit 0x1, and
    // the broken row has too few fields to be read.
    const QByteArray table = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
                             "docker0\t000011AC\t00000000\t0001\t0\t0\t0\t0000FFFF\t0\t0\t0\n"
                             "wlp2s0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
                             "enp0s25\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
                             "down0\t00000000\t0101A8C0\t0002\t0\t0\t1\t00000000\t0\t0\t0\n"
                             "broken\t00000000\n";
    EXPECT_EQ(SystemNetworkInterfaces::defaultRouteInterfaceIn(table), QStringLiteral("enp0s25"));
    // Cut before wlp2s0, the table keeps its heading and the docker0 row, which is a route to one
    // network and no default.
    EXPECT_EQ(SystemNetworkInterfaces::defaultRouteInterfaceIn(table.left(table.indexOf("wlp2s0"))), QString());
    EXPECT_EQ(SystemNetworkInterfaces::defaultRouteInterfaceIn(QByteArray()), QString());
    EXPECT_EQ(SystemNetworkInterfaces(QStringLiteral("/nonexistent/route")).defaultRouteInterface(), QString());
}

TEST(SystemNetworkInterfaces, ListsThisMachinesInterfaces)
{
    // Runs on whatever machine executes the tests, so it relies on nothing but an IPv4 loopback
    // address being there.
    const auto entries = SystemNetworkInterfaces().entries();
    ASSERT_TRUE(entries);
    bool loopback = false;
    for (const NetworkInterfaceEntry& entry : *entries)
        loopback = loopback || (entry.family == Family::IPv4 && entry.address == u"127.0.0.1");
    EXPECT_TRUE(loopback);
    for (const IPWithMeta& candidate : LanAddressDiscovery::shared().candidates())
        EXPECT_NE(candidate.ip, QStringLiteral("127.0.0.1"));
}

} // namespace
