/*
 * Stands in for the network connection, so a test can play the server's side of a relay client.
 * The client's calls are recorded under a mutex, because client and test may run on different
 * threads. In the other direction, the test's calls emit the task's signals on the task's own
 * thread. The factory keeps every task it creates in order, so a test can wait for the nth one and
 * then drive it.
 */
#include "fakerelaytask.h"

#include "support/testsupport.h"

#include <QThread>

FakeRelayTask::FakeRelayTask(const QUrl& url, QObject* parent)
    : RelayTask(parent)
    , m_url(url)
{
}

void FakeRelayTask::resume()
{
    QMutexLocker lock(&m_mutex);
    m_resumed = true;
}

void FakeRelayTask::cancel()
{
    QMutexLocker lock(&m_mutex);
    m_cancelled = true;
}

void FakeRelayTask::sendText(const QString& text, SendCompletion completion)
{
    std::optional<QString> error;
    {
        QMutexLocker lock(&m_mutex);
        // The text is recorded even when the send is set to fail.
        m_sent << text;
        error = m_sendError;
    }
    // Called after the mutex is released, because a completion that used this task again would
    // otherwise deadlock.
    completion(error);
}

bool FakeRelayTask::isResumed() const
{
    QMutexLocker lock(&m_mutex);
    return m_resumed;
}

bool FakeRelayTask::isCancelled() const
{
    QMutexLocker lock(&m_mutex);
    return m_cancelled;
}

QStringList FakeRelayTask::sent() const
{
    QMutexLocker lock(&m_mutex);
    return m_sent;
}

void FakeRelayTask::failSends(const QString& error)
{
    QMutexLocker lock(&m_mutex);
    m_sendError = error;
}

void FakeRelayTask::onOwnThread(const std::function<void()>& work)
{
    // A blocking queued call to the current thread would deadlock, so that case runs directly.
    // Otherwise the caller waits until the work is done, which needs a running event loop on the
    // task's thread.
    if (thread() == QThread::currentThread())
        work();
    else
        QMetaObject::invokeMethod(this, work, Qt::BlockingQueuedConnection);
}

void FakeRelayTask::open()
{
    onOwnThread([this] { Q_EMIT opened(); });
}

void FakeRelayTask::close(int code, const QString& reason)
{
    onOwnThread([this, code, reason] { Q_EMIT closed(code, reason); });
}

void FakeRelayTask::complete(const QString& error)
{
    onOwnThread([this, error] { Q_EMIT completed(error); });
}

void FakeRelayTask::failReceive(const QString& error)
{
    onOwnThread([this, error] { Q_EMIT receiveFailed(error); });
}

void FakeRelayTask::receive(const QString& text)
{
    onOwnThread([this, text] { Q_EMIT textReceived(text); });
}

void FakeRelayTask::receiveBinary(const QByteArray& data)
{
    onOwnThread([this, data] { Q_EMIT binaryReceived(data); });
}

RelayTaskFactory FakeRelayTasks::factory()
{
    // The lambda captures this, so the FakeRelayTasks object must outlive the factory it hands
    // out.
    return [this](const QUrl& url, QObject* parent) -> RelayTask* {
        auto* task = new FakeRelayTask(url, parent);
        QMutexLocker lock(&m_mutex);
        m_tasks << task;
        return task;
    };
}

int FakeRelayTasks::count() const
{
    QMutexLocker lock(&m_mutex);
    return int(m_tasks.size());
}

FakeRelayTask* FakeRelayTasks::at(int index) const
{
    QMutexLocker lock(&m_mutex);
    return index < m_tasks.size() ? m_tasks.at(index).data() : nullptr;
}

// n counts from 1, so waitFor(2) returns at(1). After a timeout the result may be null or a task
// that was not resumed.
FakeRelayTask* FakeRelayTasks::waitFor(int n) const
{
    // The client creates its tasks on its own thread; wait for that, then for the task to be started.
    FakeRelayTask* task = nullptr;
    TestSupport::waitUntil([&] {
        task = count() >= n ? at(n - 1) : nullptr;
        return task && task->isResumed();
    });
    return task;
}
