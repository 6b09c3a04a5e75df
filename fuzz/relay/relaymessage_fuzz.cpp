// What the relay reads of a device's message, and what it forwards: the sender's bytes up to the closing brace with
// its identity appended. Whatever a device sends, a message the desktop's JSON reader takes as an object must still
// be one after forwarding, carrying the relay's word for the sender and every member the device sent.
#include "relaymessage.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    const RelayMessage message = RelayMessage::read(bytes);
    if (!message.object)
        return 0;
    if (message.end < 0 || message.end >= bytes.size() || bytes.at(message.end) != '}')
        __builtin_trap();
    // Only messages are forwarded this way, and a device that names a sender itself is rebuilt instead.
    if (message.type != "message" || message.namesSender)
        return 0;
    const QJsonDocument sent = QJsonDocument::fromJson(bytes);
    if (!sent.isObject())
        return 0;
    const QByteArray forwarded = bytes.first(message.end) + R"(,"fromDeviceId":"phone-1","fromDeviceType":"phone"})";
    const QJsonDocument received = QJsonDocument::fromJson(forwarded);
    if (!received.isObject())
        __builtin_trap();
    QJsonObject object = received.object();
    if (object.take(QStringLiteral("fromDeviceId")) != QStringLiteral("phone-1")
        || object.take(QStringLiteral("fromDeviceType")) != QStringLiteral("phone") || object != sent.object())
        __builtin_trap();
    return 0;
}
