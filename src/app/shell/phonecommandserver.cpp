/*
 * Listens on a local socket and answers one command per connection. accept turns away surplus
 * clients and other users; serve waits for a full line, runs it on the PhoneTrust and closes the
 * connection. m_clients counts the sockets being served, and a deadline on each keeps a silent
 * client from holding its place.
 */
#include "app/shell/phonecommandserver.h"

#include "app/shell/phonecommand.h"
#include "config/paths.h"
#include "diagnostics/log.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>

#include <memory>

namespace {

// The user id of the process at the other end, or -1 when it cannot be known.
qint64 peerUid(const QLocalSocket& socket)
{
    struct ucred credentials { };
    socklen_t size = sizeof(credentials);
    if (::getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return -1;
    return qint64(credentials.uid);
}

} // namespace

PhoneCommandServer::PhoneCommandServer(PhoneTrust& trust, QObject* parent)
    : QObject(parent)
    , m_trust(trust)
    , m_server(new QLocalServer(this))
{
    // The folder is the user's own (0700); the socket itself is the user's alone as well.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    m_server->setMaxPendingConnections(maxClients);
    connect(m_server, &QLocalServer::newConnection, this, &PhoneCommandServer::accept);
}

PhoneCommandServer::~PhoneCommandServer()
{
    m_server->close();
}

QString PhoneCommandServer::defaultPath()
{
    const QString runtime = Paths::runtimeDirectory();
    return runtime.isEmpty() ? QString() : QDir(runtime).filePath(QStringLiteral("ltd.olvane.Tessory.control"));
}

bool PhoneCommandServer::listen(const QString& path)
{
    if (path.isEmpty())
        return false;
    // A socket file left by a crash would make listen fail. This removes whatever is at the path,
    // so only the one running instance may call it.
    QLocalServer::removeServer(path);
    if (!m_server->listen(path)) {
        Log(QStringLiteral("[信任] 无法打开命令通道 %1: %2").arg(path, m_server->errorString()));
        return false;
    }
    m_path = path;
    return true;
}

void PhoneCommandServer::accept()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        // An unknown peer gives -1, which equals no user id, so it is refused as well.
        if (m_clients >= maxClients || peerUid(*socket) != qint64(::geteuid())) {
            if (m_clients < maxClients)
                Log(QStringLiteral("[信任] 拒绝了另一个用户的命令连接"));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        serve(socket);
    }
}

void PhoneCommandServer::serve(QLocalSocket* socket)
{
    ++m_clients;
    // Tied to destruction rather than disconnection, so each served socket gives its place back
    // exactly once, however it ended.
    connect(socket, &QObject::destroyed, this, [this] { --m_clients; });
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    // One byte above the limit, so that an overlong line can be noticed: maxCommandBytes + 1 bytes
    // without a newline exceed the limit below.
    socket->setReadBufferSize(maxCommandBytes + 1);
    // A child of the socket, so it goes with it and cannot fire afterwards.
    auto* deadline = new QTimer(socket);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
    deadline->start(answerTimeoutMs);
    auto answered = std::make_shared<bool>(false);
    connect(socket, &QLocalSocket::readyRead, socket, [this, socket, answered] {
        // One command per connection: whatever follows the first line is ignored.
        if (*answered)
            return;
        if (!socket->canReadLine()) {
            if (socket->bytesAvailable() > maxCommandBytes) {
                socket->abort();
                socket->deleteLater();
            }
            return;
        }
        *answered = true;
        const std::optional<PhoneCommand> command = PhoneCommand::decode(socket->readLine(maxCommandBytes + 1));
        const PhoneCommand::Answer answer
            = command ? command->run(m_trust) : PhoneCommand::Answer { 2, QStringLiteral("无法识别的命令") };
        socket->write(PhoneCommand::encode(answer));
        // Closes only after the pending answer has been written; disconnected then deletes the
        // socket.
        socket->disconnectFromServer();
    });
}
