// A phone message carried by the relay, read the way the coordinator routes it.
#include "app/model/relaypayload.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const RelayPayload payload = RelayPayload::read(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    // An image is only ever handed on with bytes in it.
    if (payload.kind == RelayPayload::Kind::Image && payload.imageBytes && payload.imageBytes->isEmpty())
        __builtin_trap();
    (void)payload.isEnterOnly();
    return 0;
}
