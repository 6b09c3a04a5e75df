// The pairing payload's strict reader: whatever it accepts survives its own round trip.
#include "pairing/pairingpayload.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::optional<PairingPayload> payload
        = PairingPayload::fromJson(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    if (payload && PairingPayload::fromJson(payload->toJson()) != payload)
        __builtin_trap();
    return 0;
}
