#pragma once

#include "ui/settings/settingscontext.h"
#include "ui/settings/settingspage.h"

#include <QSet>
#include <QWidget>

class ConnectionSettingsPage;
class DiagnosticsSettingsPage;
class GeneralSettingsPage;
class PermissionSettingsPage;
class QMessageBox;
class QStackedWidget;
class QTabBar;

// One opening of the settings window: hosts the four pages, and saves or cancels the connection choices.
class SettingsWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int contentWidth = 620;
    static constexpr int contentHeight = 480;

    // picked: the addresses ticked at opening; serverURL: the relay address at opening.
    SettingsWindow(
        const SettingsContext& context, const QSet<QString>& picked, QString serverURL, QWidget* parent = nullptr);

    void showPage(SettingsPage page);
    SettingsPage page() const;

    // Applies the connection page and closes; stays open with an alert or an inline error when it cannot.
    void save();
    void cancel();

    ConnectionSettingsPage* connectionPage() const { return m_connection; }
    GeneralSettingsPage* generalPage() const { return m_general; }
    PermissionSettingsPage* permissionPage() const { return m_permissions; }
    DiagnosticsSettingsPage* diagnosticsPage() const { return m_diagnostics; }
    QMessageBox* noAddressAlert() const { return m_noAddressAlert; }

Q_SIGNALS:
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    SettingsContext m_context;
    QString m_sessionServerURL;
    QTabBar* m_picker = nullptr;
    QStackedWidget* m_pages = nullptr;
    ConnectionSettingsPage* m_connection = nullptr;
    GeneralSettingsPage* m_general = nullptr;
    PermissionSettingsPage* m_permissions = nullptr;
    DiagnosticsSettingsPage* m_diagnostics = nullptr;
    QMessageBox* m_noAddressAlert = nullptr;
};
