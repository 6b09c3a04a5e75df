/*
 * Runs a dbus-daemon on a socket in a temporary directory for as long as the object lives. The
 * constructor writes the configuration, starts the daemon and reads the address it prints; if that
 * fails the address stays empty, which is what isRunning() reports. The destructor ends the daemon
 * before the directory goes.
 */
#include "support/privatedbusdaemon.h"

#include "support/testsupport.h"

#include <QDir>

PrivateDBusDaemon::PrivateDBusDaemon()
{
    const QString config = m_directory.filePath(QStringLiteral("bus.conf"));
    const QString socket = m_directory.filePath(QStringLiteral("bus"));
    TestSupport::writeFile(config,
        QStringLiteral(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)")
            .arg(socket)
            .toUtf8());
    m_daemon.setProgram(QStringLiteral("dbus-daemon"));
    // --nofork keeps the daemon a direct child, so terminate() reaches it. The address goes to
    // standard output, where it is read below.
    m_daemon.setArguments(
        { QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"), QStringLiteral("--print-address=1") });
    m_daemon.start();
    if (!m_daemon.waitForStarted(5000))
        return;
    // Also ends when the daemon exits, so a failed start does not use up the whole timeout.
    TestSupport::waitUntil([&] { return m_daemon.canReadLine() || m_daemon.state() != QProcess::Running; }, 5000);
    if (m_daemon.canReadLine())
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
}

PrivateDBusDaemon::~PrivateDBusDaemon()
{
    if (m_daemon.state() == QProcess::NotRunning)
        return;
    m_daemon.terminate();
    if (!m_daemon.waitForFinished(5000)) {
        m_daemon.kill();
        m_daemon.waitForFinished(5000);
    }
}
