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
    // The quick stop has a group of its own: it is what a user reaches for in a hurry.
    m_pause = m_menu.addAction(QString());
    m_menu.addSeparator();
    m_quit = m_menu.addAction(QStringLiteral("退出Tessory"));
    connect(m_showMainWindow, &QAction::triggered, this, &TrayItem::showMainWindowRequested);
    connect(m_settings, &QAction::triggered, this, &TrayItem::settingsRequested);
    connect(m_pause, &QAction::triggered, this, [this] { Q_EMIT pauseRequested(!m_paused); });
    connect(m_quit, &QAction::triggered, this, &TrayItem::quitRequested);

    m_icon.setContextMenu(&m_menu);
    // A plain click on a tray icon is how Linux users open an application's window.
    connect(&m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            Q_EMIT showMainWindowRequested();
    });
    setPaused(false);
    updateIcon();
    // The menu follows the application palette like every widget, so its palette changes tell when to redraw.
    m_menu.installEventFilter(this);
}

TrayItem::~TrayItem() = default;

void TrayItem::show()
{
    m_icon.show();
}

void TrayItem::setPaused(bool paused)
{
    m_paused = paused;
    m_pause->setText(paused ? QStringLiteral("恢复输入") : QStringLiteral("暂停输入"));
    m_icon.setToolTip(paused ? QStringLiteral("Tessory · 输入已暂停") : QStringLiteral("Tessory"));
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
