/*
 * Runs the relay executable as a child process and learns its ports from the lines it prints on
 * standard output. start() has to succeed before port() or url() give anything useful. kill() and
 * terminate() each end the process and wait for it, and the destructor goes through kill().
 */
#include "relayprocess.h"

#include "support/testsupport.h"

#include <csignal>
#include <sys/prctl.h>

RelayProcess::~RelayProcess()
{
    kill();
}

bool RelayProcess::start(quint16 port, const QStringList& extraArguments)
{
    m_process.setProgram(TestSupport::buildPath(QStringLiteral("tools/relay/tessory-relay")));
    // Gone with the test even when it aborts before stopping it.
    m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    m_process.setArguments(QStringList { QStringLiteral("--host"), QStringLiteral("127.0.0.1"),
                               QStringLiteral("--port"), QString::number(port) }
        + extraArguments);
    m_process.start();
    if (!m_process.waitForStarted(5000))
        return false;
    // Watching the state as well ends the wait early when the process exits without printing; the
    // prefix check below then fails on an empty line.
    if (!TestSupport::waitUntil([&] { return m_process.canReadLine() || m_process.state() != QProcess::Running; }))
        return false;
    const QByteArray line = m_process.readLine().trimmed();
    if (!line.startsWith("listening on port "))
        return false;
    // With port 0 the real port is known only from this line: "listening on port 40123" is cut
    // after its last space, giving 40123. Text that is no number gives 0, which makes start()
    // return false.
    m_port = quint16(line.mid(line.lastIndexOf(' ') + 1).toUInt());
    if (extraArguments.contains(QStringLiteral("--metrics-port"))) {
        QByteArray metrics;
        TestSupport::waitUntil([&] {
            while (m_process.canReadLine() && !metrics.startsWith("metrics: "))
                metrics = m_process.readLine().trimmed();
            return metrics.startsWith("metrics: ");
        });
        m_metricsPort = quint16(metrics.mid(metrics.lastIndexOf(':') + 1).split('/').first().toUInt());
    }
    return m_port != 0;
}

void RelayProcess::kill()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.kill();
    m_process.waitForFinished(5000);
}

int RelayProcess::terminate()
{
    if (m_process.state() == QProcess::NotRunning)
        return m_process.exitCode();
    m_process.terminate();
    if (!m_process.waitForFinished(10000))
        return -1;
    // QProcess gives a meaningful exit code only after a normal exit, so a process ended by a
    // signal reports -1.
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}

QString RelayProcess::url(const QString& scheme) const
{
    return scheme + QStringLiteral("://127.0.0.1:") + QString::number(m_port);
}

QByteArray RelayProcess::errorOutput()
{
    return m_process.readAllStandardError();
}
