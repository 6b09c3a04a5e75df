#pragma once

#include <QProcess>
#include <QTemporaryDir>

// A redis-server of the test's own on 127.0.0.1, with its own directory and nothing saved, stopped with the
// object. It needs no system service.
class RedisProcess {
public:
    ~RedisProcess();
    // On the port given, or a free one.
    bool start(quint16 port = 0);
    void stop();
    quint16 port() const { return m_port; }
    QString url() const { return QStringLiteral("redis://127.0.0.1:%1").arg(m_port); }
    // Runs redis-cli against it and returns what it printed.
    QByteArray cli(const QStringList& arguments);

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
};
