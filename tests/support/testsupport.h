#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

namespace TestSupport {

// Runs the event loop until the predicate holds or the real-time limit passes. For waiting on real sockets and
// processes only; timeouts of the code under test are driven through FakeClock.
bool waitUntil(const std::function<bool()>& predicate, int timeoutMs = 10000);

// Processes posted events (queued log appends, queued callbacks) without waiting for new ones.
void drainEvents();

// A TCP port on 127.0.0.1 that was free a moment ago.
quint16 freeTcpPort();

// Paths of built programs ("src/app/shell/tessory", "tools/phone/tessory-phone") and source files.
QString buildPath(const QString& relative);
QString sourcePath(const QString& relative);

QByteArray readFile(const QString& path);
bool writeFile(const QString& path, const QByteArray& contents);
// Where two byte strings part, in a line a failed comparison can print.
QString firstDifference(const QByteArray& arrived, const QByteArray& expected);

} // namespace TestSupport
