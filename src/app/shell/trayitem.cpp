#include "app/shell/trayitem.h"

#include "app/shell/trayhostprobe.h"
#include "ui/trayiconart.h"

#include <QAction>
#include <QApplication>
#include <QPalette>

TrayItem::TrayItem(QObject* parent)
    : QObject(parent)
{
    m_showMainWindow = m_menu.addAction(QStringLiteral("显示主窗口"));
    m_settings = m_menu.addAction(QStringLiteral("设置…"));
    m_checkForUpdates = m_menu.addAction(QStringLiteral("检查更新…"));
    m_checkForUpdates->setEnabled(false);
    m_menu.addSeparator();
    m_quit = m_menu.addAction(QStringLiteral("退出Tessory"));
    connect(m_showMainWindow, &QAction::triggered, this, &TrayItem::showMainWindowRequested);
    connect(m_settings, &QAction::triggered, this, &TrayItem::settingsRequested);
    connect(m_quit, &QAction::triggered, this, &TrayItem::quitRequested);

    m_icon.setToolTip(QStringLiteral("Tessory"));
    m_icon.setContextMenu(&m_menu);
    // A plain click on a tray icon is how Linux users open an application's window.
    connect(&m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            Q_EMIT showMainWindowRequested();
    });
    updateIcon();
    // The menu follows the application palette like every widget, so its palette changes tell when to redraw.
    m_menu.installEventFilter(this);
}

TrayItem::~TrayItem() = default;

void TrayItem::show()
{
    m_icon.show();
}

bool TrayItem::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == &m_menu
        && (event->type() == QEvent::ApplicationPaletteChange || event->type() == QEvent::PaletteChange))
        updateIcon();
    return QObject::eventFilter(watched, event);
}

void TrayItem::updateIcon()
{
    // A tray that names its foreground colour knows its own background; otherwise the desktop's colour scheme
    // decides, as it does for the panel.
    const QColor colour = TrayHostProbe::xembedForeground().value_or(TrayIconArt::colourFor(QApplication::palette()));
    m_icon.setIcon(TrayIconArt::icon(colour));
}
