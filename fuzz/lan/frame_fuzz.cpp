// The frame decoder fed arbitrary bytes in arbitrary pieces, its text payloads read as phone messages.
#include "net/lan/lanmessage.h"
#include "net/lan/websocketframe.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    // The first byte chooses how the rest is cut into receives.
    const size_t piece = size_t(data[0]) + 1;
    QByteArray buffer;
    for (size_t offset = 1; offset < size; offset += piece) {
        const size_t length = offset + piece <= size ? piece : size - offset;
        buffer.append(reinterpret_cast<const char*>(data + offset), qsizetype(length));
        const auto status = WebSocketFrame::decode(buffer, [](quint8 opcode, const QByteArray& payload) {
            if (opcode == WebSocketFrame::Text)
                (void)LanMessage::decode(payload);
            return opcode != WebSocketFrame::Close;
        });
        if (status != WebSocketFrame::DecodeStatus::Waiting)
            return 0;
    }
    return 0;
}
