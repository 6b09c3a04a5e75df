#pragma once

#include "ui/settings/settingscontext.h"
#include "ui/settings/settingspage.h"

#include <QObject>
#include <QPointer>

#include <memory>

class QAction;
class SettingsWindowState;
class MainWindow;

// The settings window and the update results as the desktop face offers them: the main window's gear opens the
// one settings window, the tray's check entry follows whether a check may start, and the results the announcer
// hands over show as dialogs.
class DesktopSettings : public QObject {
    Q_OBJECT
public:
    explicit DesktopSettings(const SettingsContext& context, QObject* parent = nullptr);
    ~DesktopSettings() override;

    SettingsWindowState& state() { return *m_state; }
    void open(SettingsPage page = SettingsPage::Connection);
    void attachMainWindow(MainWindow* window);
    // The tray's "检查更新…": enabled while a check may start, and starting one.
    void attachCheckForUpdatesAction(QAction* action);

private:
    SettingsContext m_context;
    std::unique_ptr<SettingsWindowState> m_state;
};
