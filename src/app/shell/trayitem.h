#pragma once

#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>

class QAction;

// The tray item: the glyph in a colour the panel can show, the tooltip, and the menu (show the window, settings,
// check for updates, pause or resume input, quit). The update entry stays disabled until the updater enables it.
class TrayItem : public QObject {
    Q_OBJECT
public:
    explicit TrayItem(QObject* parent = nullptr);
    ~TrayItem() override;

    void show();
    QAction* showMainWindowAction() const { return m_showMainWindow; }
    QAction* settingsAction() const { return m_settings; }
    QAction* checkForUpdatesAction() const { return m_checkForUpdates; }
    // 暂停输入 while input goes through, 恢复输入 while it is paused; the tooltip says so too.
    QAction* pauseAction() const { return m_pause; }
    void setPaused(bool paused);
    QAction* quitAction() const { return m_quit; }
    QSystemTrayIcon& icon() { return m_icon; }

Q_SIGNALS:
    void showMainWindowRequested();
    void settingsRequested();
    void quitRequested();
    // The user chose the pause entry: true asks to pause, false to resume.
    void pauseRequested(bool paused);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void updateIcon();

    QMenu m_menu;
    QSystemTrayIcon m_icon;
    QAction* m_showMainWindow;
    QAction* m_settings;
    QAction* m_checkForUpdates;
    QAction* m_pause;
    QAction* m_quit;
    bool m_paused = false;
};
