// A stream of input_preview payloads, one JSON object a line, a second apart: each is decoded and applied, and the
// state stays within its limits whatever order, repetition or content the messages have.
#include "platform/utf8length.h"
#include "preview/inputpreviewmessage.h"
#include "preview/inputpreviewstate.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    InputPreviewState state;
    double now = 1000.0;
    for (const QByteArray& line : bytes.split('\n')) {
        now += 1.0;
        const QJsonDocument document = QJsonDocument::fromJson(line);
        if (!document.isObject())
            continue;
        const std::optional<InputPreviewMessage> message = InputPreviewMessage::decode(document.object());
        if (!message)
            continue;
        if (utf8Length(message->sessionID) > InputPreviewMessage::maxSessionIdBytes
            || utf8Length(message->text) > InputPreviewMessage::maxTextBytes)
            __builtin_trap();
        state.apply(*message, now);
        if (message->text.isEmpty() && message->sessionID == state.sessionID && !message->visible)
            state.retireCurrentSession();
        if (state.retired.size() > InputPreviewState::maxRetired)
            __builtin_trap();
        (void)state.stillVisible(now);
    }
    return 0;
}
