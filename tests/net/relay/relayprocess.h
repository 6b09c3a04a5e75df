#pragma once

#include <QProcess>
#include <QStringList>

// tessory-relay run as a real process on 127.0.0.1, stopped with the object.
class RelayProcess {
public:
    ~RelayProcess();
    // Starts on the given port (0: any free one) and waits for the port line; false when it did not come up.
    bool start(quint16 port = 0, const QStringList& extraArguments = {});
    void kill();
    // SIGTERM, then waits for the exit; the exit code, or -1 when it did not end.
    int terminate();
    QProcess& process() { return m_process; }
    quint16 port() const { return m_port; }
    // The metrics server's port, when started with --metrics-port.
    quint16 metricsPort() const { return m_metricsPort; }
    QString url(const QString& scheme = QStringLiteral("ws")) const;
    QByteArray errorOutput();

private:
    QProcess m_process;
    quint16 m_port = 0;
    quint16 m_metricsPort = 0;
};
