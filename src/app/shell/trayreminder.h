#pragma once

#include <QString>

class QMessageBox;
class QWidget;

// The explanation shown the first time the main window is closed: Tessory keeps running, and where to find it.
class TrayReminder {
public:
    static QString message(bool trayHostPresent);
    static QString informativeText(bool trayHostPresent);
    static QString buttonText() { return QStringLiteral("我知道了"); }

    // An alert modal to the window (not to the tray), deleted once closed; not yet shown.
    static QMessageBox* create(bool trayHostPresent, QWidget* window);
};
