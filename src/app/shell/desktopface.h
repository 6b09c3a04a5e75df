#pragma once

#include <QObject>

#include <functional>
#include <memory>

class AppConfig;
class ApplicationBusService;
class MainViewModel;
class MainWindow;
class MainWindowCloseGuard;
class QAction;
class TrayItem;

// The desktop face of the application: the main window, the tray item and the window's lifecycle, and the
// session-bus name through which a second launch brings the window back.
class DesktopFace : public QObject {
    Q_OBJECT
public:
    // quit: the application's one quit path.
    DesktopFace(MainViewModel& model, AppConfig& config, std::function<void()> quit, QObject* parent = nullptr);
    ~DesktopFace() override;

    // launchedAtLogin: start silently in the tray; otherwise the window is shown and raised.
    void start(bool launchedAtLogin);
    // Shows the window (also from hidden or minimised), raises and activates it, and re-checks the permission.
    void showMainWindow();

    MainWindow& mainWindow() { return *m_window; }
    TrayItem& tray() { return *m_tray; }
    // The tray's "check for updates" entry, disabled until the updater enables it and connects it.
    QAction* checkForUpdatesAction() const;

Q_SIGNALS:
    // The window's settings button, or the tray's settings entry.
    void settingsRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    MainViewModel& m_model;
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<TrayItem> m_tray;
    std::unique_ptr<MainWindowCloseGuard> m_closeGuard;
    std::unique_ptr<ApplicationBusService> m_busService;
};
