#pragma once

#include <QString>
#include <QStringList>

// Starts a fresh instance of the application and follows it by its process id.
class InstanceLauncher {
public:
    struct Launch {
        qint64 pid = -1;
        QString error; // empty on success
    };

    virtual ~InstanceLauncher() = default;
    virtual Launch launch(const QString& program, const QStringList& arguments) = 0;
    // The process is gone (or a zombie nobody reaped).
    virtual bool isTerminated(qint64 pid) const = 0;
    // Up and running: it holds the single-instance lock.
    virtual bool hasFinishedLaunching(qint64 pid) const = 0;
    // Another running, finished instance of the same executable (links resolved), or 0.
    virtual qint64 finishedInstanceOf(const QString& executablePath) const = 0;
};
