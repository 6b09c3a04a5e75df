#include "lanserverfixture.h"

using namespace LanTest;

// The browser page's sessions on the real server: its token opens them, a new token ends them, and an address that
// keeps guessing is held off on the fake clock while others are not.
namespace {

const QString token = QStringLiteral("k3m9x2p7q4r8s5t6v2w3y4z5ab");

QByteArray browserUpgrade(quint16 port, const QString& presented)
{
    const QByteArray host = "127.0.0.1:" + QByteArray::number(port);
    return "GET / HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" + host
        + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
          "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: tessory-browser-v1, tessory-token."
        + presented.toLatin1() + "\r\n\r\n";
}

const QByteArray browserSwitching
    = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: "
      "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\nSec-WebSocket-Protocol: tessory-browser-v1\r\n\r\n";

class BrowserSessionTest : public LanServerTest {
protected:
    void SetUp() override
    {
        LanServerTest::SetUp();
        recorder->server().setBrowserToken(token);
    }

    // A browser tab opening its WebSocket; the greeting when it was let in.
    std::optional<ServerFrame> open(RawClient& tab, const QString& presented = token)
    {
        tab.write(browserUpgrade(port(), presented));
        if (!tab.take(browserSwitching))
            return std::nullopt;
        return tab.nextFrame();
    }

    // The status line of the answer to a tab that is not let in.
    QByteArray refusal(RawClient& tab, const QString& presented = token)
    {
        tab.write(browserUpgrade(port(), presented));
        const QByteArray answer = tab.readUntilClosed();
        return answer.first(std::max<qsizetype>(0, answer.indexOf("\r\n")));
    }
};

} // namespace

TEST_F(BrowserSessionTest, ThePageWithItsTokenIsAPhoneLikeAnyOther)
{
    RawClient tab(port());
    const auto greeting = open(tab);
    ASSERT_TRUE(greeting);
    EXPECT_EQ(payloadOf(greeting).value("type").toString(), QStringLiteral("greeting"));
    tab.write(textFrame(QStringLiteral("网页 ✓"), QStringLiteral("B-1")));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return recorder->texts().size() == 1; }));
    EXPECT_EQ(recorder->texts().front().text, QStringLiteral("网页 ✓"));
    recorder->texts().front().completion(true);
    EXPECT_EQ(
        payloadOf(tab.nextFrame()).value("data").toObject().value("status").toString(), QStringLiteral("delivered"));
    EXPECT_FALSE(log.contains(token));
}

TEST_F(BrowserSessionTest, ANewTokenEndsThePagesOfTheOldOneButNoAppSession)
{
    RawClient tab(port());
    ASSERT_TRUE(open(tab));
    recorder->server().setBrowserToken(QStringLiteral("n3wt0k3nn3wt0k3nn3wt0k3nab"));
    EXPECT_TRUE(tab.waitClosed());
    EXPECT_EQ(closeLine(1), tag(1) + QStringLiteral(" 已断开 · 阶段 websocket · 持续 0 ms · 原因 网页令牌已更换"));
    EXPECT_TRUE(log.waitFor(QStringLiteral("[LocalWS] 网页令牌已更换 · 关闭网页会话 1 个")));

    RawClient stale(port());
    EXPECT_EQ(refusal(stale), "HTTP/1.1 403 Forbidden");

    RawClient phone(port());
    ASSERT_TRUE(phone.upgrade());
    recorder->server().setBrowserToken(token);
    EXPECT_TRUE(log.waitFor(QStringLiteral("[LocalWS] 网页令牌已更换 · 关闭网页会话 0 个")));
    EXPECT_TRUE(roundTrip(phone));
}

TEST_F(BrowserSessionTest, AnAddressThatKeepsGuessingIsHeldOffAndTheRestAreNot)
{
    const QHostAddress guesser(QStringLiteral("127.0.0.2"));
    for (int i = 0; i < 5; ++i) {
        RawClient tab(port(), guesser);
        EXPECT_EQ(refusal(tab, QStringLiteral("guess%1").arg(i)), "HTTP/1.1 403 Forbidden") << i;
    }
    // Locked for a second: even the right token waits, and the answer says how long.
    RawClient early(port(), guesser);
    EXPECT_EQ(refusal(early), "HTTP/1.1 429 Too Many Requests");
    EXPECT_TRUE(early.received().contains("\r\nRetry-After: 1\r\n"));

    RawClient neighbour(port(), QHostAddress(QStringLiteral("127.0.0.3")));
    EXPECT_TRUE(open(neighbour));

    clock.advance(1000);
    RawClient later(port(), guesser);
    EXPECT_TRUE(open(later));
    EXPECT_TRUE(log.contains(QStringLiteral(" WebSocket 握手被拒绝 · HTTP 429 · 网页令牌错误次数过多")));
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(log.contains(QStringLiteral("guess%1").arg(i)));
}
