#include "diagnostics/log.h"

#include "diagnostics/logbuffer.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <cstdio>

void Log(const QString& message)
{
    // Flattened as in the file: a line break inside a message (a phone's mode name, say) must not start a line
    // that looks like a log line of its own.
    QByteArray line = LogBuffer::flattened(message).toUtf8();
    line.append('\n');
    // One write per line keeps lines from different threads whole.
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);

    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    QMetaObject::invokeMethod(app, [message] { LogBuffer::shared().append(message); }, Qt::QueuedConnection);
}
