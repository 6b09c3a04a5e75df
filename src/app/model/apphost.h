#pragma once

#include <QString>
#include <QStringList>

// What the coordinator needs of the process and the application around it.
class AppHost {
public:
    virtual ~AppHost() = default;
    virtual QString shortVersion() const = 0;
    virtual qint64 processId() const = 0;
    // Ends the process with status 0 after delayMs whatever else is still running; touches no state.
    virtual void scheduleForcedExit(int delayMs) = 0;
    // Asks the application to terminate, from the main event loop.
    virtual void requestTerminate() = 0;
    // The main window is shown, not minimised, and the application is active.
    virtual bool isMainWindowInFront() const = 0;
    virtual void endAttachedSheets() = 0;

    // The executable to start a fresh instance from (links resolved), or empty when it cannot be found.
    virtual QString executablePath() const = 0;
    virtual QStringList arguments() const = 0;

    virtual bool acquireSingleInstanceLock() = 0;
    virtual void releaseSingleInstanceLock() = 0;
};
