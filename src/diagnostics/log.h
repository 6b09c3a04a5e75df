#pragma once

#include <QString>

// The one logging entry point, callable from any thread: the message goes to standard error at once and is
// appended to the diagnostics log on the main thread. Callers log counts and states, never received content.
void Log(const QString& message);
