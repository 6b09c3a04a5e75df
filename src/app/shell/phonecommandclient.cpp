/*
 * Sends one command over the local socket and prints the answer, whose status becomes the return
 * value. If nobody accepts the connection, it takes the single-instance lock and runs the command
 * on the trusted-phones file.
 */
#include "app/shell/phonecommandclient.h"

#include "app/model/trustedphonestore.h"
#include "app/shell/phonecommand.h"
#include "app/shell/phonecommandserver.h"
#include "config/paths.h"
#include "delivery/singleinstancelock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocalSocket>

#include <cstdio>

namespace {

constexpr int connectTimeoutMs = 2000;

int print(const PhoneCommand::Answer& answer)
{
    if (!answer.output.isEmpty()) {
        const QByteArray bytes = (answer.output + u'\n').toUtf8();
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), answer.status == 0 ? stdout : stderr);
    }
    std::fflush(stdout);
    std::fflush(stderr);
    return answer.status;
}

// nullopt means no connection was made, which lets the caller try the file. Once connected, a
// failure is an answer with status 1, so the command is not carried out a second time offline.
std::optional<PhoneCommand::Answer> ask(const QString& path, const PhoneCommand& command)
{
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(connectTimeoutMs))
        return std::nullopt;
    socket.write(command.encode());
    socket.waitForBytesWritten(PhoneCommandServer::answerTimeoutMs);
    QElapsedTimer waited;
    waited.start();
    // The answer may arrive in pieces, so each wait gets only what is left of the total: after 300
    // ms, answerTimeoutMs - 300. A closed connection ends the loop early.
    while (!socket.canReadLine() && socket.state() == QLocalSocket::ConnectedState
        && waited.elapsed() < PhoneCommandServer::answerTimeoutMs)
        socket.waitForReadyRead(int(PhoneCommandServer::answerTimeoutMs - waited.elapsed()));
    if (!socket.canReadLine())
        return PhoneCommand::Answer { 1, QStringLiteral("tessory: 正在运行的 Tessory 没有回答") };
    return PhoneCommand::decodeAnswer(socket.readLine(64 * 1024))
        .value_or(PhoneCommand::Answer { 1, QStringLiteral("tessory: 正在运行的 Tessory 的回答无法读取") });
}

} // namespace

int runPhoneCommand(const PhoneCommand& command, int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString path = PhoneCommandServer::defaultPath();
    if (const auto answer = ask(path, command))
        return print(*answer);

    // A held lock means an instance is running after all, and its file must be left alone.
    if (!acquireSingleInstanceLock())
        return print({ 1, QStringLiteral("tessory: Tessory 正在运行，但无法连接它的命令通道 %1").arg(path) });
    PhoneCommand::Answer answer;
    {
        // The inner scope destroys the store before the lock is released.
        TrustedPhoneStore store(Paths::trustedPhonesFile());
        // A problem with the file is reported, but the command still runs and its status is the
        // one returned.
        if (!store.problem().isEmpty())
            print({ 1, QStringLiteral("tessory: ") + store.problem() });
        answer = command.runOffline(store);
    }
    releaseSingleInstanceLock();
    return print(answer);
}
