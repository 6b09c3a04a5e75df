// Received relay text, as the relay client reads it: parse, then apply the match rules to whatever came out.
#include "net/relay/relayinbound.h"
#include "net/relay/relaymatch.h"

#include <QStringDecoder>

#include <cstddef>
#include <cstdint>

// Turns the input into text, drops what is not valid UTF-8 or does not parse, and hands each
// parsed kind to the matching RelayMatch call. The match object outlives a single input, so a
// leave or a new match also meets the peer that earlier inputs left behind.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)));
    if (decoder.hasError())
        return 0;
    const std::optional<RelayInbound> message = RelayInbound::parse(text);
    if (!message)
        return 0;

    static RelayMatch match;
    switch (message->kind) {
    case RelayInbound::Kind::PhoneMessage:
        // An absent device id becomes an empty string here and for Match, while Leave passes the
        // optional on, so "no id" stays distinct from an empty one.
        match.acceptPhoneMessage(message->deviceId.value_or(QString()), message->inner, QStringLiteral("pc_fuzz"));
        (void)message->isDeviceInfo();
        break;
    case RelayInbound::Kind::Match:
        match.acceptRelayMatch(message->deviceId.value_or(QString()));
        break;
    case RelayInbound::Kind::Leave:
        match.acceptLeave(message->deviceId);
        break;
    }
    (void)match.peer();
    return 0;
}
