#pragma once

#include <QDBusConnection>

// The instance that already runs, seen from a second launch.
class RunningInstance {
public:
    // Asks it over the session bus to show and raise its main window; false when nobody answered. Needs a
    // QCoreApplication.
    static bool showMainWindow(QDBusConnection bus = QDBusConnection::sessionBus());
};
