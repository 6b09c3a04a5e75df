#pragma once

#include "app/shell/closedecision.h"

#include <QObject>
#include <QPointer>

#include <functional>

class AppConfig;
class QMessageBox;
class QWidget;

// Intercepts the main window's close: puts the window away instead (hidden to the tray, or minimised when there is
// no tray), the first time with the tray reminder. A close while the application quits goes through.
class MainWindowCloseGuard : public QObject {
    Q_OBJECT
public:
    MainWindowCloseGuard(QWidget* window, AppConfig& config, std::function<bool()> terminating,
        std::function<bool()> trayHostPresent, QObject* parent = nullptr);

    // The reminder while it is on screen.
    QMessageBox* reminder() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void apply(CloseDecision::Action action);
    void showReminder(bool trayHostPresent);

    QPointer<QWidget> m_window;
    AppConfig& m_config;
    std::function<bool()> m_terminating;
    std::function<bool()> m_trayHostPresent;
    QPointer<QMessageBox> m_reminder;
};
