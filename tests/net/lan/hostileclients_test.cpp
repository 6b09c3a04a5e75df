/*
 * Sets misbehaving clients against the real server and checks that a well-behaved phone is still
 * served. SlowClients holds a set of half-finished requests open and replaces each one that is
 * closed, driven by a timer, so it works only while the event loop runs. The other tests send one
 * bad message or request and then a good one, to show that refusing the first does not harm the
 * second.
 */
#include "lanserverfixture.h"

#include <QTimer>

using namespace LanTest;

// Attackers on 127.0.0.2 and up, so that the phone on 127.0.0.1 is another address, against the real server.
namespace {

// Slow clients that send half a request and reconnect as soon as they are closed, up to a bounded number of
// connections in all.
class SlowClients {
public:
    SlowClients(quint16 port, int addresses, int perAddress, int maxConnections)
        : m_port(port)
        , m_maxConnections(maxConnections)
    {
        for (int a = 0; a < addresses; ++a)
            for (int i = 0; i < perAddress; ++i)
                m_clients.push_back({ QHostAddress(QStringLiteral("127.0.0.%1").arg(2 + a)), nullptr });
        QObject::connect(&m_timer, &QTimer::timeout, [this] { keepUp(); });
        keepUp();
        m_timer.start(2);
    }

    int connections() const { return m_connections; }

private:
    void keepUp()
    {
        for (auto& [from, client] : m_clients) {
            // A live connection is left alone; an empty slot and a closed one are both opened
            // anew.
            if (client && !client->isClosed() && client->isConnected())
                continue;
            // The cap counts every connection ever made, not those open now.
            if (m_connections >= m_maxConnections)
                return;
            client = std::make_unique<RawClient>(m_port, from);
            // No blank line follows, so the request never ends.
            client->write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n");
            ++m_connections;
        }
    }

    quint16 m_port;
    int m_maxConnections;
    int m_connections = 0;
    std::vector<std::pair<QHostAddress, std::unique_ptr<RawClient>>> m_clients;
    QTimer m_timer;
};

QByteArray discoveryFrom(const QByteArray& host)
{
    return "GET /tessory/identity?nonce=0123456789abcdefABCDEF HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
}

} // namespace

TEST_F(LanServerTest, APhoneGetsInAndIsAnsweredWhileSlowClientsKeepReconnecting)
{
    SlowClients attackers(port(), 8, 4, 400);
    // There are 8 * 4 = 32 slots, so 64 connections mean that slots have been closed and refilled.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return attackers.connections() >= 64; }));

    RawClient phone(port());
    ASSERT_TRUE(phone.upgrade());
    phone.write(textFrame("hello", "PHONE-1"));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return recorder->texts().size() == 1; }));
    recorder->texts()[0].completion(true);
    EXPECT_EQ(payloadOf(phone.nextFrame()).value("data").toObject(),
        (QJsonObject { { "messageId", "PHONE-1" }, { "status", "delivered" }, { "error", "" } }));
}

TEST_F(LanServerTest, AHugeMessageIdIsRefusedAndTheSessionCarriesOn)
{
    RawClient phone(port());
    ASSERT_TRUE(phone.upgrade());
    // Sent first, so the single text recorded below proves it was dropped without ending the
    // session.
    phone.write(textFrame("typed?", QString(4'000'000, u'x')));
    phone.write(textFrame("next", "OK-1"));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return recorder->texts().size() == 1; }));
    EXPECT_EQ(recorder->texts()[0].messageId, QStringLiteral("OK-1"));
    EXPECT_TRUE(log.contains(tag(1) + QStringLiteral(" text messageId 超过 128 字 · 已拒绝（内容未记录）")));
    EXPECT_TRUE(roundTrip(phone));
}

TEST_F(LanServerTest, ARebindingHostIsRefusedWhileAnIPLiteralIsAnswered)
{
    RawClient rebinding(port(), QHostAddress(QStringLiteral("127.0.0.2")));
    rebinding.write(discoveryFrom("rebind.attacker.example:" + QByteArray::number(port())));
    // Closed without a single byte, so the caller learns nothing about the server.
    EXPECT_EQ(rebinding.readUntilClosed(), QByteArray());
    EXPECT_TRUE(closeLine(1).endsWith(QStringLiteral("原因 无效的发现请求")));

    RawClient phone(port());
    phone.write(discoveryFrom("127.0.0.1:" + QByteArray::number(port())));
    EXPECT_TRUE(phone.readUntilClosed().startsWith("HTTP/1.1 200 OK\r\n"));
    EXPECT_TRUE(closeLine(2).endsWith(QStringLiteral("原因 发现验证完成")));
}
