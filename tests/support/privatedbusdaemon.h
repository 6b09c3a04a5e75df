#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A dbus-daemon of the test's own, so fake desktop services can own their real names without touching the
// session's bus.
class PrivateDBusDaemon {
public:
    PrivateDBusDaemon();
    ~PrivateDBusDaemon();

    bool isRunning() const { return !m_address.isEmpty(); }
    QString address() const { return m_address; }

private:
    QTemporaryDir m_directory;
    QProcess m_daemon;
    QString m_address;
};
