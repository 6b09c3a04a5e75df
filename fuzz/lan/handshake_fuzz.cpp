// The HTTP step on arbitrary bytes: never crashes, never consumes what it does not answer, stays bounded.
#include "net/lan/httphandshake.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QByteArray buffer(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype before = buffer.size();
    const HandshakeResult result = HttpHandshake::process(buffer, [] { return QStringLiteral("pc_mac_FUZZ"); });
    if (result.kind == HandshakeResult::Kind::Incomplete && buffer.size() != before)
        std::abort();
    if (result.kind == HandshakeResult::Kind::Incomplete && before >= HttpHandshake::maxHeadBytes)
        std::abort();
    return 0;
}
