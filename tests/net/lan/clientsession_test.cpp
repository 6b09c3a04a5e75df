/*
 * Checks what closing a session does to bytes in both directions: received data is freed, a large
 * unsent backlog is abandoned, and a short last answer still arrives. The fixture joins a real
 * loopback socket to a ClientSession that runs on a fake clock. No test advances that clock, so
 * nothing here can pass by a timeout running out.
 */
#include "net/lan/clientsession.h"
#include "platform/fake/fakeclock.h"
#include "support/testsupport.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <memory>

namespace {

// One session on the server side of a loopback connection, and the peer at the other end.
class ClientSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(listener.listen(QHostAddress::LocalHost));
        peer.connectToHost(QHostAddress::LocalHost, listener.serverPort());
        ASSERT_TRUE(peer.waitForConnected(5000));
        ASSERT_TRUE(TestSupport::waitUntil([&] { return listener.hasPendingConnections(); }));
        session = std::make_unique<ClientSession>(1, listener.nextPendingConnection(), clock);
        // Connected before start(), so that an early end is not missed.
        QObject::connect(session.get(), &ClientSession::connectionEnded, [this] { ended = true; });
        session->start();
    }

    FakeClock clock;
    QTcpServer listener;
    QTcpSocket peer;
    // Declared after the clock and the listener, so it is destroyed while both still exist.
    std::unique_ptr<ClientSession> session;
    bool ended = false;
};

TEST_F(ClientSessionTest, ClosingDropsTheReceivedBytesAtOnce)
{
    const QByteArray chunk(2 * 1024 * 1024, 'r');
    peer.write(chunk);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return session->buffer().size() == chunk.size(); }));
    session->close(QStringLiteral("replaced"));
    // Capacity, not size: the memory itself must be released.
    EXPECT_EQ(session->buffer().capacity(), 0);
}

TEST_F(ClientSessionTest, ClosingWithALargeBacklogEndsTheConnectionWithoutLingering)
{
    // Keeps the peer from draining the backlog.
    peer.setReadBufferSize(1);
    session->send(QByteArray(16 * 1024 * 1024, 's'));
    session->close(QStringLiteral("replaced"));
    // No clock advance: the linger would keep the backlog until the fake clock moved five seconds on.
    EXPECT_TRUE(TestSupport::waitUntil([&] { return ended; }));
}

TEST_F(ClientSessionTest, ASmallFinalAnswerStillReachesThePeer)
{
    session->send("HTTP/1.1 400\r\nContent-Length: 0\r\n\r\n");
    session->close(QStringLiteral("refused"));
    QByteArray received;
    EXPECT_TRUE(TestSupport::waitUntil([&] {
        received += peer.readAll();
        // 35 is the answer's full length: 14 + 19 + 2 bytes.
        return peer.state() == QAbstractSocket::UnconnectedState || received.size() == 35;
    }));
    EXPECT_EQ(received, "HTTP/1.1 400\r\nContent-Length: 0\r\n\r\n");
}

} // namespace
