#include "diagnostics/log.h"

#include "diagnostics/logbuffer.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <cstdio>

void Log(const QString& message)
{
    QByteArray line = message.toUtf8();
    line.append('\n');
    // One write per line keeps lines from different threads whole.
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);

    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    QMetaObject::invokeMethod(app, [message] { LogBuffer::shared().append(message); }, Qt::QueuedConnection);
}
