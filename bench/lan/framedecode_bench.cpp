// Frame decoding beside memcpy of the same size, and input_preview messages from bytes to decoded message.
#include "net/lan/lanmessage.h"
#include "net/lan/websocketframe.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

const quint8 key[4] = { 0x9A, 0x21, 0x5C, 0xE3 };

// Builds what a client sends. encode yields an unmasked frame, so the header's length is the
// difference in sizes: 2 bytes for a payload of 125, 10 for 64 KiB. The mask flag is then set, and
// the four key bytes go between header and masked payload.
QByteArray maskedFrame(const QByteArray& payload)
{
    QByteArray frame = WebSocketFrame::encode(WebSocketFrame::Text, payload);
    const qsizetype header = frame.size() - payload.size();
    frame[1] = char(frame[1] | 0x80);
    QByteArray masked = payload;
    // Masking is XOR with the repeated key, so unmask also masks.
    WebSocketFrame::unmask(masked.data(), masked.size(), key);
    return frame.first(header) + QByteArray(reinterpret_cast<const char*>(key), 4) + masked;
}

void memcpyBaseline(benchmark::State& state)
{
    const auto size = size_t(state.range(0));
    std::vector<char> source(size, 'x');
    std::vector<char> target(size);
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), size);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(qint64(state.iterations()) * qint64(size));
}

// What the decoder does to a complete frame in the receive buffer: read the header, unmask in place.
void decodeInPlace(benchmark::State& state)
{
    // The XOR flips the same payload back and forth between masked and plain from one iteration to
    // the next. The header is untouched, so each parse sees the same frame and the work stays
    // equal.
    QByteArray buffer = maskedFrame(QByteArray(state.range(0), 'p'));
    char* data = buffer.data();
    for (auto _ : state) {
        const WebSocketFrame::Header header = WebSocketFrame::parseHeader(data, buffer.size());
        WebSocketFrame::unmask(data + header.headerSize, qsizetype(header.payloadSize), header.key);
        benchmark::DoNotOptimize(data);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(qint64(state.iterations()) * state.range(0));
}

// The whole pass: the frame's bytes appended to the receive buffer (the socket read), then decoded and removed.
void receiveAndDecode(benchmark::State& state)
{
    const QByteArray frame = maskedFrame(QByteArray(state.range(0), 'p'));
    QByteArray buffer;
    // Room for two frames, so that appending does not have to reallocate inside the measured loop.
    buffer.reserve(frame.size() * 2);
    qsizetype seen = 0;
    for (auto _ : state) {
        buffer.append(frame);
        WebSocketFrame::decode(buffer, [&](quint8, const QByteArray& payload) {
            seen += payload.size();
            return true;
        });
    }
    benchmark::DoNotOptimize(seen);
    state.SetBytesProcessed(qint64(state.iterations()) * state.range(0));
}

void inputPreviewMessages(benchmark::State& state)
{
    const QByteArray frame = maskedFrame(
        R"({"version":"1.0","type":"input_preview","messageId":"8D3F2C1A-6B5E-4F70-9A8B-1C2D3E4F5A6B","timestamp":1765990000000,)"
        R"("data":{"sessionId":"5F0C9B2E-3D4A-4B6C-8E7F-9A0B1C2D3E4F","sequence":42,)"
        R"("text":"今天下午三点我们在会议室讨论一下新版本的发布计划","visible":true,"listening":true}})");
    QByteArray buffer;
    qint64 decoded = 0;
    for (auto _ : state) {
        buffer.append(frame);
        WebSocketFrame::decode(buffer, [&](quint8, const QByteArray& payload) {
            const LanMessage message = LanMessage::decode(payload);
            decoded += message.preview ? 1 : 0;
            return true;
        });
    }
    // One preview per iteration is expected. Messages that fail to decode would make the rate
    // meaningless, so the run is reported as an error instead.
    if (decoded != qint64(state.iterations()))
        state.SkipWithError("a preview did not decode");
    state.SetItemsProcessed(qint64(state.iterations()));
}

} // namespace

// The sizes reach the functions as state.range(0). 125 is the largest payload whose length fits
// the two-byte header; 64 KiB is one byte past the 16-bit length field, so it and 1 MiB use the
// 64-bit one.
BENCHMARK(memcpyBaseline)->Arg(125)->Arg(64 * 1024)->Arg(1024 * 1024);
BENCHMARK(decodeInPlace)->Arg(125)->Arg(64 * 1024)->Arg(1024 * 1024);
BENCHMARK(receiveAndDecode)->Arg(125)->Arg(64 * 1024)->Arg(1024 * 1024);
BENCHMARK(inputPreviewMessages);
BENCHMARK_MAIN();
