/*
 * Checks the WebSocket frame code: parsing headers, decoding a buffer into frames, encoding and
 * unmasking. Input frames come mostly from clientFrame, which masks what encode produced, and
 * decodeAll collects what decode hands to its callback. decode works on a growing buffer: it
 * removes the frames it has delivered and leaves an incomplete one for the next call, so the tests
 * compare the remaining buffer as well as the frames.
 */
#include "net/lan/websocketframe.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>

#include <vector>

namespace {

const quint8 testKey[4] = { 0x37, 0xFA, 0x21, 0x3D };

// Repeats a to z, so index 26 is a again; a shifted byte shows up in the comparison, which a run
// of one letter would hide.
QByteArray patterned(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char('a' + i % 26);
    return bytes;
}

// Builds a frame as a client sends it: encode writes it unmasked, then the mask bit in the second
// byte is set, the key goes in after the header and the payload is XORed with it. The 5-byte text
// "first" gives a 2-byte header, 4 key bytes and 5 masked bytes, 11 in all.
QByteArray clientFrame(quint8 opcode, const QByteArray& payload, bool masked)
{
    QByteArray frame = WebSocketFrame::encode(opcode, payload);
    if (!masked)
        return frame;
    const qsizetype header = frame.size() - payload.size();
    frame[1] = char(frame[1] | 0x80);
    QByteArray maskedPayload = payload;
    for (qsizetype i = 0; i < maskedPayload.size(); ++i)
        maskedPayload[i] = char(maskedPayload[i] ^ testKey[i % 4]);
    return frame.first(header) + QByteArray(reinterpret_cast<const char*>(testKey), 4) + maskedPayload;
}

struct Decoded {
    quint8 opcode;
    QByteArray payload;
};

std::vector<Decoded> decodeAll(QByteArray& buffer, WebSocketFrame::DecodeStatus* status = nullptr)
{
    std::vector<Decoded> frames;
    const auto result = WebSocketFrame::decode(buffer, [&](quint8 opcode, const QByteArray& payload) {
        // A deep copy, so the kept frame does not depend on storage that the decoder lent for the
        // call.
        frames.push_back({ opcode, QByteArray(payload.constData(), payload.size()) });
        return true;
    });
    if (status)
        *status = result;
    return frames;
}

} // namespace

TEST(WebSocketFrame, DecodesEveryLengthFormMaskedAndUnmasked)
{
    // Both sides of each length form: 125 is the last size in the 7-bit field, 126 the first
    // needing 16 bits, 65535 the last that fits there and 65536 the first needing 64 bits.
    for (const qsizetype size : { 0, 1, 125, 126, 65535, 65536, 300000 }) {
        for (const bool masked : { true, false }) {
            SCOPED_TRACE(testing::Message() << "size " << size << (masked ? " masked" : " unmasked"));
            const QByteArray payload = patterned(size);
            QByteArray buffer = clientFrame(WebSocketFrame::Text, payload, masked);
            const auto frames = decodeAll(buffer);
            ASSERT_EQ(frames.size(), 1u);
            EXPECT_EQ(frames[0].opcode, WebSocketFrame::Text);
            EXPECT_EQ(frames[0].payload, payload);
            EXPECT_TRUE(buffer.isEmpty());
        }
    }
}

TEST(WebSocketFrame, WaitsForPartialFramesAndKeepsTheRest)
{
    const QByteArray first = clientFrame(WebSocketFrame::Text, "first", true);
    const QByteArray second = clientFrame(WebSocketFrame::Text, patterned(70000), true);
    const QByteArray all = first + second + clientFrame(WebSocketFrame::Ping, "p", true);

    // Fed byte ranges at every cut of the interesting region: frames come out whole, in order, exactly once.
    for (const qsizetype cut : { qsizetype(1), qsizetype(2), qsizetype(3), first.size(), first.size() + 1,
             first.size() + 9, first.size() + 13, all.size() - 1 }) {
        SCOPED_TRACE(cut);
        QByteArray buffer = all.first(cut);
        auto frames = decodeAll(buffer);
        buffer += all.sliced(cut);
        const auto rest = decodeAll(buffer);
        frames.insert(frames.end(), rest.begin(), rest.end());
        ASSERT_EQ(frames.size(), 3u);
        EXPECT_EQ(frames[0].payload, "first");
        EXPECT_EQ(frames[1].payload.size(), 70000);
        EXPECT_EQ(frames[2].opcode, WebSocketFrame::Ping);
        EXPECT_TRUE(buffer.isEmpty());
    }
}

TEST(WebSocketFrame, StoppingLeavesLaterFramesInTheBuffer)
{
    const QByteArray later = clientFrame(WebSocketFrame::Text, "later", true);
    QByteArray buffer = clientFrame(WebSocketFrame::Close, "", true) + later;
    int calls = 0;
    const auto status = WebSocketFrame::decode(buffer, [&](quint8, const QByteArray&) {
        ++calls;
        // False ends decoding after the Close frame, which is still removed from the buffer.
        return false;
    });
    EXPECT_EQ(status, WebSocketFrame::DecodeStatus::Stopped);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(buffer, later);
}

TEST(WebSocketFrame, LengthsBeyondSigned64BitAreOutOfRange)
{
    struct Case {
        const char* name;
        QByteArray header;
        WebSocketFrame::Header::Status status;
    };
    // 2^63-1 itself fits a signed 64-bit number, but with the 14 header bytes of a masked frame
    // the total does not. 2^62 fits either way, so the parser just asks for more data.
    const std::vector<Case> cases {
        { "2^63", QByteArray::fromHex("817F8000000000000000"), WebSocketFrame::Header::Status::OutOfRange },
        { "2^64-1", QByteArray::fromHex("817FFFFFFFFFFFFFFFFF"), WebSocketFrame::Header::Status::OutOfRange },
        { "2^63-1 masked overflows the total", QByteArray::fromHex("81FF7FFFFFFFFFFFFFFF01020304"),
            WebSocketFrame::Header::Status::OutOfRange },
        { "2^62 waits", QByteArray::fromHex("817F4000000000000000"), WebSocketFrame::Header::Status::NeedMore },
        { "lone first byte waits", QByteArray::fromHex("81"), WebSocketFrame::Header::Status::NeedMore },
        { "short 16-bit length waits", QByteArray::fromHex("817E01"), WebSocketFrame::Header::Status::NeedMore },
        { "short 64-bit length waits", QByteArray::fromHex("817F00000000"), WebSocketFrame::Header::Status::NeedMore },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WebSocketFrame::parseHeader(c.header.constData(), c.header.size()).status, c.status);
    }

    // The complete frame ahead of the impossible length is still delivered before decode reports
    // OutOfRange.
    QByteArray buffer = clientFrame(WebSocketFrame::Text, "ok", true) + QByteArray::fromHex("817F8000000000000000");
    WebSocketFrame::DecodeStatus status;
    const auto frames = decodeAll(buffer, &status);
    EXPECT_EQ(status, WebSocketFrame::DecodeStatus::OutOfRange);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].payload, "ok");
}

TEST(WebSocketFrame, EncodesWhatTheDesktopSends)
{
    EXPECT_EQ(WebSocketFrame::encode(WebSocketFrame::Pong, "abc"), QByteArray::fromHex("8A03616263"));
    const QByteArray text300 = WebSocketFrame::encode(WebSocketFrame::Text, patterned(300));
    // 126 (0x7E) announces a 16-bit length, and 300 is 0x012C; with this 4-byte header the frame
    // has 304 bytes.
    EXPECT_EQ(text300.first(4), QByteArray::fromHex("817E012C"));
    EXPECT_EQ(text300.size(), 304);
    EXPECT_EQ(WebSocketFrame::encode(WebSocketFrame::Text, patterned(125)).first(2), QByteArray::fromHex("817D"));
    EXPECT_EQ(WebSocketFrame::encode(WebSocketFrame::Text, patterned(65535)).first(4), QByteArray::fromHex("817EFFFF"));
    EXPECT_EQ(WebSocketFrame::encode(WebSocketFrame::Text, patterned(65536)).first(10),
        QByteArray::fromHex("817F0000000000010000"));
}

TEST(WebSocketFrame, WordwiseUnmaskMatchesBytewiseAtEveryAlignment)
{
    QByteArray source(300, Qt::Uninitialized);
    QRandomGenerator random(7);
    for (char& c : source)
        c = char(random.bounded(256));
    // Start offsets 0 to 7 cover every alignment of an 8-byte word, and the sizes include both
    // sides of 8 and 32. The key starts at the first unmasked byte, not at an aligned address:
    // with offset 5, index 7 uses testKey[2]. Bytes outside the range must stay as they were.
    for (qsizetype offset = 0; offset < 8; ++offset) {
        for (const qsizetype size : { 0, 1, 3, 7, 8, 31, 32, 33, 200 }) {
            QByteArray buffer = source;
            WebSocketFrame::unmask(buffer.data() + offset, size, testKey);
            for (qsizetype i = 0; i < buffer.size(); ++i) {
                const bool inside = i >= offset && i < offset + size;
                const char expected = inside ? char(source[i] ^ testKey[(i - offset) % 4]) : source[i];
                ASSERT_EQ(buffer[i], expected) << "offset " << offset << " size " << size << " at " << i;
            }
        }
    }
}
