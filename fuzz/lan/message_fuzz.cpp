// A text frame's payload as the phone sends it: decoded and checked, and its log lines never carry the text.
#include "net/lan/lanmessage.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray payload(reinterpret_cast<const char*>(data), qsizetype(size));
    const LanMessage message = LanMessage::decode(payload);
    // Long enough that a log line cannot hold it by chance.
    if (message.kind == LanMessage::Kind::Text && message.text.size() >= 16) {
        for (const QString& line : message.logLines) {
            if (line.contains(message.text))
                __builtin_trap();
        }
    }
    return 0;
}
