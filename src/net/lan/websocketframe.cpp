/*
 * Cuts WebSocket frames out of a receive buffer and builds the ones to send. decode() walks the
 * buffer: parseHeader() measures the next frame, unmask() restores its payload inside the buffer,
 * and the handler reads it there without a copy. A partial frame stays masked and is parsed anew
 * on the next pass. encode() puts a header from appendHeader() before a copy of the payload.
 */
#include "net/lan/websocketframe.h"

#include <cstring>
#include <limits>

namespace WebSocketFrame {

namespace {

quint64 readBigEndian(const uchar* data, int bytes)
{
    quint64 value = 0;
    for (int i = 0; i < bytes; ++i)
        value = (value << 8) | data[i];
    return value;
}

} // namespace

Header parseHeader(const char* data, qsizetype size)
{
    Header header;
    // Status starts as NeedMore, so each early return for missing bytes reports just that.
    if (size < 2)
        return header;
    const auto* bytes = reinterpret_cast<const uchar*>(data);
    header.opcode = bytes[0] & 0x0F;
    header.masked = (bytes[1] & 0x80) != 0;
    const quint8 shortLength = bytes[1] & 0x7F;

    quint64 payload = shortLength;
    qsizetype offset = 2;
    // Lengths up to 125 sit in the second byte; 126 means two more length bytes follow, 127 means
    // eight. A masked frame of 300 bytes thus has a header of 2 + 2 + 4 = 8.
    if (shortLength == 127) {
        if (size < 10)
            return header;
        payload = readBigEndian(bytes + 2, 8);
        if (payload > quint64(std::numeric_limits<qint64>::max())) {
            header.status = Header::Status::OutOfRange;
            return header;
        }
        offset = 10;
    } else if (shortLength == 126) {
        if (size < 4)
            return header;
        payload = readBigEndian(bytes + 2, 2);
        offset = 4;
    }
    if (header.masked)
        offset += 4;
    // Keeps header plus payload within qint64, so the sum decode() adds to its offset cannot
    // overflow.
    if (payload > quint64(std::numeric_limits<qint64>::max() - offset)) {
        header.status = Header::Status::OutOfRange;
        return header;
    }
    header.headerSize = offset;
    header.payloadSize = qint64(payload);
    // The size check comes first so that the difference is never negative; subtracting avoids
    // adding a large payload size to the offset.
    if (size < offset || qint64(size) - offset < header.payloadSize)
        return header;
    // The key is the last four bytes of the header, whichever length form was used.
    if (header.masked)
        std::memcpy(header.key, bytes + offset - 4, 4);
    header.status = Header::Status::Complete;
    return header;
}

using Wide = quint64 __attribute__((vector_size(32)));

// Built for AVX2 as well as the baseline, picked at load time: wide registers keep unmasking near memcpy speed.
__attribute__((target_clones("avx2", "default"))) void unmask(char* data, qsizetype size, const quint8 key[4])
{
    quint32 key32;
    std::memcpy(&key32, key, 4);
    // The key repeated twice, in memory order, so the XOR gives the same bytes on either
    // endianness.
    const quint64 key64 = (quint64(key32) << 32) | key32;
    const Wide wideKey = { key64, key64, key64, key64 };
    qsizetype i = 0;
    for (; i + 64 <= size; i += 64) {
        Wide first;
        Wide second;
        // Copied through memcpy because a payload can start at any address, aligned or not.
        std::memcpy(&first, data + i, 32);
        std::memcpy(&second, data + i + 32, 32);
        first ^= wideKey;
        second ^= wideKey;
        std::memcpy(data + i, &first, 32);
        std::memcpy(data + i + 32, &second, 32);
    }
    for (; i + 8 <= size; i += 8) {
        quint64 word;
        std::memcpy(&word, data + i, 8);
        word ^= key64;
        std::memcpy(data + i, &word, 8);
    }
    // At most seven bytes remain. i is a multiple of 8 here, so i & 3 begins at key[0] and stays
    // in step with the blocks above.
    for (; i < size; ++i)
        data[i] = char(data[i] ^ key[i & 3]);
}

void appendHeader(QByteArray& frame, quint8 opcode, qsizetype size)
{
    frame.append(char(0x80 | (opcode & 0x0F)));
    if (size <= 125) {
        frame.append(char(size));
    } else if (size <= 0xFFFF) {
        // A size of 300 (0x012C) gives 126, 1, 44.
        frame.append(char(126));
        frame.append(char((size >> 8) & 0xFF));
        frame.append(char(size & 0xFF));
    } else {
        frame.append(char(127));
        for (int shift = 56; shift >= 0; shift -= 8)
            frame.append(char((quint64(size) >> shift) & 0xFF));
    }
}

QByteArray encode(quint8 opcode, QByteArrayView payload)
{
    QByteArray frame;
    // Ten bytes is the longest unmasked header: two plus an eight-byte length.
    frame.reserve(payload.size() + 10);
    appendHeader(frame, opcode, payload.size());
    frame.append(payload);
    return frame;
}

DecodeStatus decode(QByteArray& buffer, const std::function<bool(quint8 opcode, const QByteArray& payload)>& onFrame)
{
    // data() detaches a shared buffer, so unmasking does not alter other copies. The pointer must
    // hold for the whole pass, so onFrame must not change the buffer.
    char* data = buffer.data();
    const qsizetype size = buffer.size();
    qsizetype offset = 0;
    DecodeStatus status = DecodeStatus::Waiting;
    while (offset < size) {
        const Header header = parseHeader(data + offset, size - offset);
        if (header.status == Header::Status::OutOfRange) {
            status = DecodeStatus::OutOfRange;
            break;
        }
        if (header.status == Header::Status::NeedMore)
            break;
        char* payload = data + offset + header.headerSize;
        const auto payloadSize = qsizetype(header.payloadSize);
        if (header.masked)
            unmask(payload, payloadSize, header.key);
        // Advanced before the handler runs, so a frame that stops the pass is removed too and not
        // unmasked a second time.
        offset += header.headerSize + payloadSize;
        if (!onFrame(header.opcode, QByteArray::fromRawData(payload, payloadSize))) {
            status = DecodeStatus::Stopped;
            break;
        }
    }
    // One removal after the loop avoids shifting the rest for each frame, and keeps the payload
    // views valid during their calls.
    buffer.remove(0, offset);
    return status;
}

} // namespace WebSocketFrame
