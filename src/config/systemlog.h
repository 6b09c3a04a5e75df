#pragma once

#include <QString>

#include <cstdio>

// The configuration's own lines go to standard error (the system log of a desktop session) only, never to the
// diagnostics log: they may be written before it exists.
inline void configSystemLog(const QString& line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
}
