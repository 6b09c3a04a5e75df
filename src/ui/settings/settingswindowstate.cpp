/*
 * Owns the single settings window and decides between creating it and bringing it forward. Each
 * new window starts from the model's and configuration's current values, while one already open
 * keeps its unsaved edits. When it closes, the permission checks run again and the pointer is
 * cleared before windowClosed() is emitted.
 */
#include "ui/settings/settingswindowstate.h"

#include "app/model/mainviewmodel.h"
#include "config/appconfig.h"
#include "delivery/permissionstatus.h"
#include "ui/settings/settingswindow.h"

#include <QGuiApplication>
#include <QScreen>

SettingsWindowState::SettingsWindowState(SettingsContext context, QObject* parent)
    : QObject(parent)
    , m_context(std::move(context))
{
}

SettingsWindowState::~SettingsWindowState()
{
    // The window was created without a parent, so nothing else would delete it here. After a close
    // the pointer is null and this does nothing.
    delete m_window;
}

void SettingsWindowState::open(SettingsPage page)
{
    if (!m_window) {
        const QSet<QString> picked = m_context.model ? m_context.model->chosenAddressSet() : QSet<QString>();
        m_window = new SettingsWindow(m_context, picked, m_context.config->serverURL());
        m_window->setAttribute(Qt::WA_DeleteOnClose);
        connect(m_window, &SettingsWindow::closed, this, &SettingsWindowState::windowWillClose);
        m_window->showPage(page);
        // Centre minus half the window gives the top left corner: on a free area of 1920 by 1080
        // at the origin, a 600 by 400 window goes to 959 - 299 = 660, 539 - 199 = 340.
        if (QScreen* screen = QGuiApplication::primaryScreen())
            m_window->move(screen->availableGeometry().center() - m_window->rect().center());
        m_window->show();
    } else {
        m_window->showPage(page);
        m_window->showNormal();
    }
    m_window->raise();
    m_window->activateWindow();
}

void SettingsWindowState::windowWillClose()
{
    // The user may have changed the desktop meanwhile (another session type, a display), so look again.
    if (m_context.model)
        m_context.model->refreshAccessibility();
    if (m_context.permission)
        m_context.permission->startPermissionRefresh();
    // WA_DeleteOnClose deletes the window only later, so the QPointer would still lead to the
    // closing one. Clearing it lets open() build a new window at once.
    m_window = nullptr;
    Q_EMIT windowClosed();
}
