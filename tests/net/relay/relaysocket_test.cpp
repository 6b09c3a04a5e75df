// The relay's end of a device's WebSocket over a real TCP connection: the upgrade, messages in any framing the
// protocol allows, the protocol's refusals with their close codes, and reading that waits for the budget.
#include "relaysocket.h"
#include "support/testsupport.h"

#include "net/lan/websocketframe.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

using TestSupport::waitUntil;

namespace {

// Stands in for the shared read budget: one flag answers each request to read, and the signed
// deltas are summed. A total of zero means that everything the socket reported as held has been
// reported as released again.
class Budget : public RelaySocket::ReadBudget {
public:
    bool mayRead(RelaySocket&, qint64) override { return open; }
    void holding(RelaySocket&, qint64 delta) override { held += delta; }
    bool open = true;
    qint64 held = 0;
};

// A client frame: FIN and opcode in first, masked unless told otherwise.
QByteArray frame(quint8 first, const QByteArray& payload, bool masked = true)
{
    // encode gets just the opcode's four bits, and the first byte is then overwritten. That lets a
    // caller build frames encode has no parameter for: 0x01 is a text frame without FIN, 0xC1 a
    // text frame with a reserved bit set.
    QByteArray bytes = WebSocketFrame::encode(first & 0x0F, payload);
    bytes[0] = char(first);
    if (!masked)
        return bytes;
    const quint8 key[4] = { 0x12, 0x34, 0x56, 0x78 };
    // Taken as a difference because the header grows with the payload: two bytes up to 125, four
    // up to 65535, ten beyond that. The key has to sit between this header and the body.
    const qsizetype header = bytes.size() - payload.size();
    // The mask bit shares its byte with the short length, so it is added with OR and the length
    // stays as it was.
    bytes[1] = char(bytes[1] | 0x80);
    QByteArray body = bytes.mid(header);
    // Masking is an XOR with the repeating key, so the function that removes a mask also applies
    // one.
    WebSocketFrame::unmask(body.data(), body.size(), key);
    return bytes.left(header) + QByteArray(reinterpret_cast<const char*>(key), 4) + body;
}

constexpr quint8 fin = 0x80;

// Both ends of one connection in a single thread: the device is a bare TCP socket, so a test
// controls each byte, and the relay's signals and raw answers are collected for comparison.
// Everything moves only while an event loop runs, which is what the waits are for.
struct Connection {
    Budget budget;
    QTcpServer server;
    QTcpSocket device;
    QPointer<RelaySocket> relay;
    QList<QByteArray> messages;
    int pongs = 0;
    QByteArray received;

    explicit Connection(qint64 maxMessageBytes = 1024)
    {
        server.listen(QHostAddress::LocalHost);
        device.connectToHost(QHostAddress::LocalHost, server.serverPort());
        // nextPendingConnection returns null as long as nothing is pending, so the accept has to
        // be waited for first.
        waitUntil([&] { return server.hasPendingConnections(); });
        relay = new RelaySocket(server.nextPendingConnection(), { maxMessageBytes, 10'000 }, budget);
        // Building the array from pointer and size gives the list its own bytes. A plain copy
        // would share the payload's data, which must not be kept if the payload is just a view
        // into a receive buffer.
        QObject::connect(relay, &RelaySocket::message,
            [this](const QByteArray& payload) { messages << QByteArray(payload.constData(), payload.size()); });
        QObject::connect(relay, &RelaySocket::pong, [this] { ++pongs; });
        QObject::connect(&device, &QTcpSocket::readyRead, [this] { received += device.readAll(); });
    }
    // Runs before the members are destroyed, so the budget and the message list still exist while
    // the relay goes. If the relay was already deleted, the QPointer is null and the delete does
    // nothing.
    ~Connection() { delete relay; }

    // Returns true for any complete answer head, a refusal too; the status is for the caller to
    // check. The default key is the sample from RFC 6455, whose accept value is known.
    bool upgrade(const QByteArray& head = "GET /ws/relay?deviceId=a HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\n"
                                          "Connection: keep-alive, Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                                          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n")
    {
        device.write(head);
        return waitUntil([&] { return received.contains("\r\n\r\n"); });
    }
    // The server's frames after the upgrade's answer: opcode and payload of each.
    QList<std::pair<quint8, QByteArray>> frames() const
    {
        QList<std::pair<quint8, QByteArray>> result;
        // Parses all that was received from the start on each call, so an index keeps meaning the
        // same frame as more arrive. The blank line that ends the answer must already be there,
        // since the frames are found from its position.
        QByteArray rest = received.mid(received.indexOf("\r\n\r\n") + 4);
        WebSocketFrame::decode(rest, [&](quint8 opcode, const QByteArray& payload) {
            result.append({ opcode, QByteArray(payload.constData(), payload.size()) });
            return true;
        });
        return result;
    }
    // Gives 0 until a Close frame with a code has come, and also for a Close without one. The code
    // is big-endian: 0x03 0xE8 is 3 * 256 + 232 = 1000.
    int closeCode() const
    {
        for (const auto& [opcode, payload] : frames())
            if (opcode == WebSocketFrame::Close && payload.size() >= 2)
                return (quint8(payload[0]) << 8) | quint8(payload[1]);
        return 0;
    }
};

TEST(RelaySocket, UpgradesWithTheAcceptValueAndRefusesWhatIsNoUpgrade)
{
    Connection good;
    ASSERT_TRUE(good.upgrade());
    EXPECT_TRUE(good.received.startsWith("HTTP/1.1 101 "));
    EXPECT_TRUE(good.received.contains("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"));
    EXPECT_EQ(good.relay->requestUrl().path(), QStringLiteral("/ws/relay"));

    Connection plain;
    plain.device.write("GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n");
    // The answer is checked after the disconnect, so this also requires the refused connection to
    // be closed and not merely answered.
    EXPECT_TRUE(waitUntil([&] { return plain.device.state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_TRUE(plain.received.startsWith("HTTP/1.1 400 ")) << plain.received.constData();
}

// A closeCode of 0 means that no close frame is expected, and the messages are compared in either
// case.
struct Case {
    const char* name;
    QByteArray frames;
    QList<QByteArray> messages;
    int closeCode;
};

TEST(RelaySocket, MessagesInAnyFramingAndTheProtocolsRefusals)
{
    // Sizes are chosen against the default limit of 1024. Cut to 20 bytes, the large frame has 4
    // header bytes, 4 key bytes and 12 of its 2000 payload bytes, so the refusal can rest on the
    // announced length alone. The two fragments of 600 each fit, but together they make 1200.
    const QByteArray big(2000, 'x');
    const Case cases[] = {
        { "a text in three frames with a ping between",
            frame(0x01, "hel") + frame(fin | 0x09, "p") + frame(0x00, "lo ") + frame(fin | 0x00, "世界"),
            { QByteArray("hello 世界") }, 0 },
        { "binary that is UTF-8 is read as text; binary that is not is ignored",
            frame(fin | 0x02, "\xff\xfe") + frame(fin | 0x02, "{}"), { QByteArray("{}") }, 0 },
        { "a text that is not UTF-8", frame(fin | 0x01, "ok") + frame(fin | 0x01, "\xc3\x28"), { QByteArray("ok") },
            1007 },
        { "an unmasked frame", frame(fin | 0x01, "x", false), {}, 1002 },
        { "a continuation without a message", frame(fin | 0x00, "x"), {}, 1002 },
        { "a new message inside a fragmented one", frame(0x01, "a") + frame(fin | 0x01, "b"), {}, 1002 },
        { "reserved bits", frame(fin | 0x40 | 0x01, "x"), {}, 1002 },
        { "a control frame in pieces", frame(0x09, "p"), {}, 1002 },
        // Refused on its header, before a byte of its payload is held.
        { "a frame larger than the limit", frame(fin | 0x01, big).left(20), {}, 1009 },
        { "fragments larger than the limit together", frame(0x01, big.left(600)) + frame(fin | 0x00, big.left(600)), {},
            1009 },
        { "the device closes", frame(fin | 0x08, QByteArray("\x03\xe8", 2)), {}, 1000 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a connection of its own, because a refusal ends the one it happens on.
        Connection connection;
        ASSERT_TRUE(connection.upgrade());
        // A byte at a time, so that every frame also arrives cut at every point.
        for (char byte : c.frames) {
            connection.device.write(&byte, 1);
            connection.device.flush();
        }
        // Without an expected close, the wait ends at the expected number of messages. Its result
        // is not asserted: the comparison below shows a missing message along with what did come.
        if (c.closeCode != 0)
            EXPECT_TRUE(waitUntil([&] { return connection.closeCode() != 0; }))
                << connection.received.toHex().constData();
        else
            waitUntil(
                [&] { return connection.messages.size() >= c.messages.size() && connection.pongs + 1 > 0; }, 2000);
        TestSupport::drainEvents();
        EXPECT_EQ(connection.messages, c.messages);
        EXPECT_EQ(connection.closeCode(), c.closeCode);
    }
}

TEST(RelaySocket, AnswersPingsAndWritesEachMessageAsOneFrame)
{
    Connection connection;
    ASSERT_TRUE(connection.upgrade());
    // The unasked-for pong must be counted but not answered, so exactly one frame may come back.
    connection.device.write(frame(fin | 0x09, "are you there") + frame(fin | 0x0A, ""));
    ASSERT_TRUE(waitUntil([&] { return connection.frames().size() == 1 && connection.pongs == 1; }));
    EXPECT_EQ(connection.frames()[0], std::make_pair(quint8(WebSocketFrame::Pong), QByteArray("are you there")));

    // Longer than 65535 bytes, so the frame needs the 64-bit length form.
    const QByteArray body(70'000, 'b');
    connection.relay->sendText(QByteArray("{\"data\":\"") + body + '"', ",\"fromDeviceId\":\"p\"}");
    ASSERT_TRUE(waitUntil([&] { return connection.frames().size() == 2; }));
    EXPECT_EQ(connection.frames()[1].first, WebSocketFrame::Text);
    EXPECT_EQ(connection.frames()[1].second, "{\"data\":\"" + body + "\",\"fromDeviceId\":\"p\"}");
}

TEST(RelaySocket, ReadingWaitsForTheBudgetAndWhatItHoldsIsCounted)
{
    Connection connection(1024 * 1024);
    ASSERT_TRUE(connection.upgrade());
    connection.budget.open = false;
    const QByteArray text(500'000, 't');
    const QByteArray bytes = frame(fin | 0x01, text);
    connection.device.write(bytes.left(200'000));
    // The condition is never true, so this simply runs the event loop for 200 ms to show that
    // nothing is read while the budget is closed.
    waitUntil([] { return false; }, 200);
    EXPECT_EQ(connection.budget.held, 0);

    connection.budget.open = true;
    // The device sends nothing new at this point, so reading has to be restarted by hand.
    connection.relay->resumeReading();
    // The first 200,000 bytes include 14 of header and key, so a count of the payload alone would
    // fall short.
    ASSERT_TRUE(waitUntil([&] { return connection.budget.held >= 200'000; }));
    connection.device.write(bytes.mid(200'000));
    ASSERT_TRUE(waitUntil([&] { return connection.messages.size() == 1; }));
    EXPECT_EQ(connection.messages[0], text);
    // Once the message is through, nothing is held for it.
    EXPECT_EQ(connection.budget.held, 0);
}

} // namespace
