#pragma once

#include "ui/settings/settingscontext.h"
#include "ui/settings/settingspage.h"

#include <QObject>
#include <QPointer>

#include "ui/settings/settingswindow.h"

// The one settings window of the process: opened from the main window's gear, brought forward when it is already
// open. Closing it, by saving or not, ends the session and re-checks the input permission.
class SettingsWindowState : public QObject {
    Q_OBJECT
public:
    explicit SettingsWindowState(SettingsContext context, QObject* parent = nullptr);
    ~SettingsWindowState() override;

    void open(SettingsPage page = SettingsPage::Connection);
    SettingsWindow* window() const { return m_window; }

Q_SIGNALS:
    void windowClosed();

private:
    void windowWillClose();

    SettingsContext m_context;
    QPointer<SettingsWindow> m_window;
};
