#pragma once

#include <QString>

// The relay's log on standard error. Ids appear only as short fingerprints; payloads and keys never.
namespace RelayLog {

void line(const QString& text);
QString fingerprint(const QString& id);

} // namespace RelayLog
