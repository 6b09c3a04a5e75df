#include "platform/processinstancelauncher.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <cerrno>
#include <csignal>

ProcessInstanceLauncher::ProcessInstanceLauncher(std::function<qint64()> lockHolder)
    : m_lockHolder(std::move(lockHolder))
{
}

InstanceLauncher::Launch ProcessInstanceLauncher::launch(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    // The new instance must not write into a terminal or pipe that belongs to the old one's caller beyond what
    // it inherits anyway; it keeps the environment so that it finds the same files.
    qint64 pid = -1;
    if (!process.startDetached(&pid))
        return { -1, process.errorString() };
    return { pid, QString() };
}

bool ProcessInstanceLauncher::isTerminated(qint64 pid) const
{
    if (pid <= 0)
        return true;
    if (::kill(pid_t(pid), 0) != 0 && errno == ESRCH)
        return true;
    // A detached child is reaped by whoever adopted it; until then it lingers as a zombie. Its other threads may
    // still be ending (and its lock still held) for a moment after the main thread became one.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    const bool zombie
        = close >= 0 && close + 2 < line.size() && (line.at(close + 2) == 'Z' || line.at(close + 2) == 'X');
    return zombie && m_lockHolder() != pid;
}

bool ProcessInstanceLauncher::hasFinishedLaunching(qint64 pid) const
{
    return pid > 0 && m_lockHolder() == pid && !isTerminated(pid);
}

qint64 ProcessInstanceLauncher::finishedInstanceOf(const QString& executablePath) const
{
    const qint64 holder = m_lockHolder();
    if (holder <= 0 || holder == QCoreApplication::applicationPid() || isTerminated(holder))
        return 0;
    const QString exe = QFileInfo(QStringLiteral("/proc/%1/exe").arg(holder)).symLinkTarget();
    const QString wanted = QFileInfo(executablePath).canonicalFilePath();
    if (exe.isEmpty() || wanted.isEmpty() || QFileInfo(exe).canonicalFilePath() != wanted)
        return 0;
    return holder;
}
