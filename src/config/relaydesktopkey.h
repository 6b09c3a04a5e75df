#pragma once

#include <QString>
#include <QStringView>

// The key by which this desktop proves itself to the relay: 32 random bytes as 43 characters of unpadded base64url.
// It is a secret: it goes to the relay in the connection's query and nowhere else (never to a log, a window, the
// pairing code or a phone).
namespace RelayDesktopKey {

inline constexpr qsizetype length = 43;

bool isValid(QStringView key);
QString generate();
// The key kept in the file, or a new one written there (0600). A file that holds no valid key is moved aside
// first; a key that cannot be written lasts for the run. Failures go to standard error, without the key.
QString loadOrCreate(const QString& path);

} // namespace RelayDesktopKey
