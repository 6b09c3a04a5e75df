#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QStringView>

#include <array>
#include <cstdint>
#include <optional>

using ReceiptDigest = std::array<std::uint8_t, 32>;

// The journal's own JSON spelling. Ids are written in pure ASCII: every character outside printable ASCII is a
// \u escape of its UTF-16 unit, so that no reader can drop a leading U+FEFF, replace a lone surrogate or
// normalise anything, and the same id always has the same bytes (they serve as the in-memory key too).
namespace ReceiptJson {

void appendEscaped(QByteArray& out, QStringView text);
QByteArray escaped(QStringView text);
void appendHex(QByteArray& out, const ReceiptDigest& digest);
// 64 hexadecimal digits, either case.
std::optional<ReceiptDigest> digestFromHex(QByteArrayView hex);
std::optional<ReceiptDigest> digestFromHex(QStringView hex);

// One log line, newline included: {"id":"…","signature":"…","delivered":true}
QByteArray record(QByteArrayView escapedId, const ReceiptDigest& digest, bool delivered);

} // namespace ReceiptJson
