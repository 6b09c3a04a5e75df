// Image payloads' base64: the strict reader accepts only what the lenient one reads the same way, padded, with
// nothing but the standard alphabet.
#include "net/strictbase64.h"

#include <QStringDecoder>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)));
    if (decoder.hasError())
        return 0;
    const std::optional<QByteArray> bytes = strictBase64(text);
    if (!bytes)
        return 0;
    if (text.size() % 4 != 0)
        __builtin_trap();
    const auto lenient = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!lenient || *lenient != *bytes)
        __builtin_trap();
    return 0;
}
