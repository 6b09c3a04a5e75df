#pragma once

#include "ui/settings/settingscontext.h"
#include "ui/settings/settingspage.h"

#include <QList>
#include <QSet>
#include <QWidget>

class ConnectionSettingsPage;
class DiagnosticsSettingsPage;
class GeneralSettingsPage;
class PendingSettingsPage;
class PermissionSettingsPage;
class QMessageBox;
class QScrollArea;
class QStackedWidget;
class QTabBar;

// One opening of the settings window: hosts the four pages, saves them all or drops them all. It is as large as its
// largest page needs (at least the minimum below), and never larger than the screen.
class SettingsWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int minimumWidth = 620;
    static constexpr int minimumHeight = 480;

    // picked: the addresses ticked at opening; serverURL: the relay address at opening.
    SettingsWindow(
        const SettingsContext& context, const QSet<QString>& picked, QString serverURL, QWidget* parent = nullptr);

    void showPage(SettingsPage page);
    SettingsPage page() const;

    // Applies every page and closes; stays open with an alert or an inline error when it cannot.
    void save();
    // Closes without applying anything.
    void cancel();

    ConnectionSettingsPage* connectionPage() const { return m_connection; }
    GeneralSettingsPage* generalPage() const { return m_general; }
    PermissionSettingsPage* permissionPage() const { return m_permissions; }
    DiagnosticsSettingsPage* diagnosticsPage() const { return m_diagnostics; }
    QMessageBox* noAddressAlert() const { return m_noAddressAlert; }
    // The height the largest page needs at the window's width, without scrolling.
    int neededPageHeight() const;

Q_SIGNALS:
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fitToContent();
    void scheduleFit();
    int neededPageHeight(int windowWidth) const;

    QString m_sessionServerURL;
    QTabBar* m_picker = nullptr;
    QStackedWidget* m_pages = nullptr;
    QList<QScrollArea*> m_scrollAreas;
    QList<PendingSettingsPage*> m_pageList;
    ConnectionSettingsPage* m_connection = nullptr;
    GeneralSettingsPage* m_general = nullptr;
    PermissionSettingsPage* m_permissions = nullptr;
    DiagnosticsSettingsPage* m_diagnostics = nullptr;
    QMessageBox* m_noAddressAlert = nullptr;
    bool m_fitScheduled = false;
};
