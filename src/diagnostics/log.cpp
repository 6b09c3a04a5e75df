#include "diagnostics/log.h"

#include "diagnostics/logbuffer.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMutex>
#include <QStringList>

#include <cstdio>

namespace {

// Lines waiting for the main thread. One posted event carries every line logged before it runs, so a burst of
// lines costs one wake-up of the main thread and one write to the file.
QMutex pendingMutex;
QStringList pendingLines;

void appendPending()
{
    QStringList lines;
    {
        QMutexLocker locker(&pendingMutex);
        lines.swap(pendingLines);
    }
    LogBuffer::shared().append(lines);
}

// Receives the flush on the main thread at low priority: a text that arrived beside its log lines is handled
// first, and its lines follow in the same pass of the event loop.
class PendingLinesFlusher final : public QObject {
public:
    static const QEvent::Type flushEvent;

    bool event(QEvent* event) override
    {
        if (event->type() != flushEvent)
            return QObject::event(event);
        appendPending();
        return true;
    }
};

const QEvent::Type PendingLinesFlusher::flushEvent = QEvent::Type(QEvent::registerEventType());

PendingLinesFlusher* flusher(QCoreApplication* app)
{
    static PendingLinesFlusher* instance = [app] {
        auto* created = new PendingLinesFlusher;
        created->moveToThread(app->thread());
        return created;
    }();
    return instance;
}

} // namespace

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
    bool first = false;
    {
        QMutexLocker locker(&pendingMutex);
        first = pendingLines.isEmpty();
        pendingLines.append(message);
    }
    if (first)
        QCoreApplication::postEvent(flusher(app), new QEvent(PendingLinesFlusher::flushEvent), Qt::LowEventPriority);
}
