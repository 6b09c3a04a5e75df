/*
 * Connects the settings window, the update check action and the update result dialogs to their
 * sources; updater and announcer may each be null, and their part is then left out or disabled.
 */
#include "ui/settings/desktopsettings.h"

#include "app/update/updateannouncer.h"
#include "app/update/websiteupdater.h"
#include "ui/mainwindow.h"
#include "ui/settings/settingswindowstate.h"
#include "ui/settings/updateresultdialog.h"

#include <QAction>

DesktopSettings::DesktopSettings(const SettingsContext& context, QObject* parent)
    : QObject(parent)
    , m_context(context)
    , m_state(std::make_unique<SettingsWindowState>(context))
{
    if (UpdateAnnouncer* announcer = m_context.announcer) {
        connect(announcer, &UpdateAnnouncer::showResult, this,
            [](const UpdateCheckResult& result) { UpdateResultDialog::present(result); });
    }
}

// Defined here, where SettingsWindowState is complete, as unique_ptr needs for deleting it.
DesktopSettings::~DesktopSettings() = default;

void DesktopSettings::open(SettingsPage page)
{
    m_state->open(page);
}

void DesktopSettings::attachMainWindow(MainWindow* window)
{
    connect(window, &MainWindow::settingsRequested, this, [this] { open(); });
}

void DesktopSettings::attachCheckForUpdatesAction(QAction* action)
{
    WebsiteUpdater* updater = m_context.updater;
    if (!updater) {
        action->setEnabled(false);
        return;
    }
    // canCheckChanged reports later changes only, so the present state is set by hand first.
    // Without an updater the action is disabled and nothing is connected.
    action->setEnabled(updater->canCheck());
    connect(updater, &WebsiteUpdater::canCheckChanged, action, &QAction::setEnabled);
    connect(action, &QAction::triggered, updater, &WebsiteUpdater::checkNow);
}
