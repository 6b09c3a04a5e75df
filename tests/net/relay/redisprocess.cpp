/*
 * Runs a private redis-server as a child process and talks to it through redis-cli. A start counts
 * as successful only when the port accepts a connection while the child is still running. The port
 * is kept after stop(), so a caller can pass it back to start() to get the same address again.
 */
#include "redisprocess.h"

#include "support/testsupport.h"

#include <csignal>
#include <sys/prctl.h>

#include <QTcpSocket>

RedisProcess::~RedisProcess()
{
    stop();
}

bool RedisProcess::start(quint16 port)
{
    // The port was free a moment ago; another process may take it in between, so a few tries.
    for (int attempt = 0; attempt < 5; ++attempt) {
        m_port = port ? port : TestSupport::freeTcpPort();
        m_process.setProgram(QStringLiteral("redis-server"));
        // Gone with the test even when it aborts before stopping it.
        m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        // Without daemonizing, the server stays the direct child, so the state checks and the kill
        // reach it.
        m_process.setArguments({ QStringLiteral("--port"), QString::number(m_port), QStringLiteral("--bind"),
            QStringLiteral("127.0.0.1"), QStringLiteral("--dir"), m_dir.path(), QStringLiteral("--save"), QString(),
            QStringLiteral("--appendonly"), QStringLiteral("no"), QStringLiteral("--daemonize"), QStringLiteral("no"),
            QStringLiteral("--logfile"), m_dir.filePath(QStringLiteral("redis.log")) });
        m_process.start();
        // A program that cannot be launched will not launch on another port either, so there is no
        // retry.
        if (!m_process.waitForStarted(5000))
            return false;
        const bool listening = TestSupport::waitUntil(
            [&] {
                // An early exit ends the wait at once; the state check after it tells this from a
                // listening server.
                if (m_process.state() != QProcess::Running)
                    return true;
                QTcpSocket probe;
                probe.connectToHost(QHostAddress::LocalHost, m_port);
                return probe.waitForConnected(100);
            },
            5000);
        if (listening && m_process.state() == QProcess::Running)
            return true;
        stop();
    }
    return false;
}

void RedisProcess::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.kill();
    // Waiting lets the same QProcess be started again by the next attempt.
    m_process.waitForFinished(5000);
}

QByteArray RedisProcess::cli(const QStringList& arguments)
{
    QProcess cli;
    cli.start(QStringLiteral("redis-cli"), QStringList { QStringLiteral("-p"), QString::number(m_port) } + arguments);
    cli.waitForFinished(5000);
    return cli.readAllStandardOutput();
}
