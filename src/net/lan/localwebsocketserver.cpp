/*
 * Gives the main thread a handle on a LocalWebSocketCore that lives on its own thread. The
 * constructor starts that thread; setters and commands are wrapped in closures that post() queues
 * to the core, where they run one at a time in the order queued. That keeps the core's callbacks
 * and state on one thread without locks. Two calls work differently: serverPort() reads the core
 * directly, and the destructor blocks until the work thread has ended.
 */
#include "net/lan/localwebsocketserver.h"

#include "net/lan/localwebsocketcore.h"

LocalWebSocketServer::LocalWebSocketServer(Clock& clock, QObject* parent)
    : QObject(parent)
    , m_core(new LocalWebSocketCore(clock, this))
{
    // Set before start(), because Qt takes the system's thread name from the object name when the
    // thread starts.
    m_thread.setObjectName(QStringLiteral("ltd.olvane.parlune.localws"));
    // The core is created without a parent, since moveToThread() refuses an object that has one.
    m_core->moveToThread(&m_thread);
    // With no parent to delete it, the core is destroyed when the thread finishes, on the thread
    // it lives on.
    connect(&m_thread, &QThread::finished, m_core, &QObject::deleteLater);
    m_thread.start(QThread::HighPriority);
}

// Must not run on the work thread, where the blocking call would wait for itself. Work queued
// earlier still runs before the callbacks are cleared.
LocalWebSocketServer::~LocalWebSocketServer()
{
    // Nothing may call back into an owner that is going away.
    QMetaObject::invokeMethod(
        m_core,
        [core = m_core] {
            // Cleared first, so that stop() already finds them empty.
            core->callbacks() = {};
            core->stop();
        },
        Qt::BlockingQueuedConnection);
    m_thread.quit();
    // A QThread must not be destroyed while running; m_core must not be used after this.
    m_thread.wait();
}

// Queued even when called on the work thread, so work never runs inside the caller. It is captured
// by value because it runs after post() has returned.
void LocalWebSocketServer::post(std::function<void(LocalWebSocketCore&)> work)
{
    QMetaObject::invokeMethod(
        m_core, [core = m_core, work = std::move(work)] { work(*core); }, Qt::QueuedConnection);
}

void LocalWebSocketServer::setOnListeningChange(std::function<void(bool, QString)> callback)
{
    post([callback = std::move(callback)](LocalWebSocketCore& core) { core.callbacks().onListeningChange = callback; });
}

void LocalWebSocketServer::setOnConnectionState(std::function<void(LocalConnectionState)> callback)
{
    post([callback = std::move(callback)](LocalWebSocketCore& core) { core.callbacks().onConnectionState = callback; });
}

void LocalWebSocketServer::setOnConnectionInfo(std::function<void(QString, QString, QString)> callback)
{
    post([callback = std::move(callback)](LocalWebSocketCore& core) { core.callbacks().onConnectionInfo = callback; });
}

void LocalWebSocketServer::setOnSessionStarted(decltype(LocalWebSocketCallbacks::onSessionStarted) callback)
{
    post([callback = std::move(callback)](LocalWebSocketCore& core) { core.callbacks().onSessionStarted = callback; });
}

void LocalWebSocketServer::setOnSessionEnded(decltype(LocalWebSocketCallbacks::onSessionEnded) callback)
{
    post([callback = std::move(callback)](LocalWebSocketCore& core) { core.callbacks().onSessionEnded = callback; });
}

void LocalWebSocketServer::setOnPhoneIdentity(decltype(LocalWebSocketCallbacks::onPhoneIdentity) callback)
{
    post([callback = std::move(callback)](LocalWebSocketCore& core) { core.callbacks().onPhoneIdentity = callback; });
}

void LocalWebSocketServer::setOnInputPreview(decltype(LocalWebSocketCallbacks::onInputPreview) callback)
{
    post([callback = std::move(callback)](LocalWebSocketCore& core) { core.callbacks().onInputPreview = callback; });
}

void LocalWebSocketServer::setOnImageReceived(decltype(LocalWebSocketCallbacks::onImageReceived) callback)
{
    post([callback = std::move(callback)](LocalWebSocketCore& core) { core.callbacks().onImageReceived = callback; });
}

void LocalWebSocketServer::setOnTextReceived(decltype(LocalWebSocketCallbacks::onTextReceived) callback)
{
    post([callback = std::move(callback)](LocalWebSocketCore& core) { core.callbacks().onTextReceived = callback; });
}

void LocalWebSocketServer::setBrowserToken(const QString& token)
{
    post([token](LocalWebSocketCore& core) { core.setBrowserToken(token); });
}

void LocalWebSocketServer::start(quint16 port)
{
    post([port](LocalWebSocketCore& core) { core.start(port); });
}

void LocalWebSocketServer::stop()
{
    post([](LocalWebSocketCore& core) { core.stop(); });
}

void LocalWebSocketServer::closeSession(quint64 sessionId, const QString& reason)
{
    post([sessionId, reason](LocalWebSocketCore& core) { core.closeSession(sessionId, reason); });
}

// Safe across threads because the core keeps the port in an atomic. Just after start() this can
// still be the earlier value, as the start is only queued.
quint16 LocalWebSocketServer::serverPort() const
{
    return m_core->serverPort();
}
