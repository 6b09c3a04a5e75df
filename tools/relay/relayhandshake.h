#pragma once

#include <QByteArray>
#include <QUrl>

// The HTTP/1.1 upgrade a device opens its relay connection with. Consumes one request head from the front of a
// receive buffer and says what to answer.
namespace RelayHandshake {

// A head that grows this large without its blank line is no device's.
constexpr qsizetype maxHeadBytes = 16 * 1024;

struct Result {
    enum class Kind { Incomplete, Upgrade, Refused };
    Kind kind = Kind::Incomplete;
    // 101 for an upgrade, an error status otherwise.
    QByteArray response;
    // The request's path and query, as the device asked for them.
    QUrl url;
};

Result process(QByteArray& buffer);

} // namespace RelayHandshake
