// The HTTP step on arbitrary bytes: never crashes, never consumes what it does not answer, stays bounded. The first
// byte says whether the peer is on the LAN, so the browser page's routes and its token check are reached too.
#include "net/lan/httphandshake.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const bool lan = data[0] & 1;
    QByteArray buffer(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    const qsizetype before = buffer.size();
    const HandshakeContext context { [] { return QStringLiteral("pc_mac_FUZZ"); }, { QStringLiteral("desk") }, lan,
        [](QStringView token) {
            return TokenVerdict { token == u"abcdefghijkmnpqrstuvwxyz23" ? TokenVerdict::Kind::Valid
                                                                         : TokenVerdict::Kind::Invalid };
        } };
    const HandshakeResult result = HttpHandshake::process(buffer, context);
    if (result.kind == HandshakeResult::Kind::Incomplete && buffer.size() != before)
        std::abort();
    if (result.kind == HandshakeResult::Kind::Incomplete && before >= HttpHandshake::maxHeadBytes)
        std::abort();
    if (result.browser && (!lan || result.kind != HandshakeResult::Kind::Upgrade))
        std::abort();
    return 0;
}
