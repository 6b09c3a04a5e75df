// The trusted-phones file: whatever it holds, it is read as a list of phones that survives its own round trip, or
// refused as a whole; never a phone that names nobody.
#include "app/model/trustedphonestore.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<QList<TrustedPhone>> phones = TrustedPhoneStore::decode(bytes, nullptr);
    if (!phones)
        return 0;
    for (const TrustedPhone& phone : *phones) {
        if (phone.transport == PhoneTransport::Lan ? !phone.identity.isReported() : phone.relayDeviceId.isEmpty())
            __builtin_trap();
    }
    if (TrustedPhoneStore::decode(TrustedPhoneStore::encode(*phones), nullptr) != phones)
        __builtin_trap();
    return 0;
}
