#include "support/xvfbserver.h"

#include <QElapsedTimer>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

XvfbServer::~XvfbServer()
{
    stop();
}

bool XvfbServer::start(const QString& screen, const QStringList& extraArguments)
{
    m_arguments = QStringList { QStringLiteral("-screen"), QStringLiteral("0"), screen, QStringLiteral("-nolisten"),
        QStringLiteral("tcp"), QStringLiteral("-noreset") }
        + extraArguments;
    return launch(m_arguments);
}

bool XvfbServer::startForRestarts(const QString& screen)
{
    m_arguments = QStringList { QStringLiteral("-screen"), QStringLiteral("0"), screen, QStringLiteral("-nolisten"),
        QStringLiteral("tcp"), QStringLiteral("-noreset") };
    // Servers picking a free number take the lowest; a number held by another server fails and the next is tried.
    const int first = 400 + int(::getpid() % 400);
    for (int number = first; number < first + 40; ++number) {
        if (launch(QStringList { QStringLiteral(":%1").arg(number) } + m_arguments))
            return true;
    }
    return false;
}

bool XvfbServer::restart()
{
    stop();
    return launch(QStringList { m_display } + m_arguments);
}

bool XvfbServer::launch(const QStringList& arguments)
{
    // -displayfd lets Xvfb pick a free display (or take the one named) and tell its number once it accepts
    // connections.
    int fds[2];
    if (::pipe(fds) != 0) {
        m_error = QStringLiteral("pipe failed");
        return false;
    }
    m_process.setProgram(QStringLiteral("Xvfb"));
    m_process.setArguments(QStringList { QStringLiteral("-displayfd"), QString::number(fds[1]) } + arguments);
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // A test killed by its timeout must not leave its display behind.
    m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_process.start();
    ::close(fds[1]);
    if (!m_process.waitForStarted(10000)) {
        ::close(fds[0]);
        m_error = m_process.errorString();
        return false;
    }
    QByteArray number;
    char c = 0;
    while (::read(fds[0], &c, 1) == 1 && c != '\n')
        number.append(c);
    ::close(fds[0]);
    if (number.isEmpty()) {
        m_error = QStringLiteral("Xvfb did not report a display");
        stop();
        return false;
    }
    m_display = u':' + QString::fromLatin1(number);
    return true;
}

void XvfbServer::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(2000);
    }
}
