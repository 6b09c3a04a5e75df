/*
 * Builds the settings window from a tab bar, a stack of scrollable pages and a footer, and carries
 * out saving or cancelling. save() first lets the connection page refuse, then writes the
 * configuration, applies the phone marks, hands the rest to the model and closes. Both ways out
 * end in closeEvent(), whose closed() signal does not tell saving from cancelling. The relay
 * address taken at opening is kept so that save() can tell whether the connection must restart.
 */
#include "ui/settings/settingswindow.h"

#include "app/model/mainviewmodel.h"
#include "config/appconfig.h"
#include "ui/settings/connectionsettingspage.h"
#include "ui/settings/diagnosticssettingspage.h"
#include "ui/settings/generalsettingspage.h"
#include "ui/settings/permissionsettingspage.h"
#include "ui/settings/settingsstyle.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTabBar>
#include <QVBoxLayout>

SettingsWindow::SettingsWindow(
    const SettingsContext& context, const QSet<QString>& picked, QString serverURL, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint)
    , m_context(context)
    , m_sessionServerURL(std::move(serverURL))
{
    setObjectName(QStringLiteral("settings"));
    setWindowTitle(QStringLiteral("设置"));
    setFixedSize(contentWidth, contentHeight);

    auto* layout = new QVBoxLayout(this);
    m_picker = new QTabBar(this);
    m_picker->setAccessibleName(QStringLiteral("设置分类"));
    m_picker->setExpanding(false);
    m_picker->setDrawBase(false);
    // Tabs follow allSettingsPages and the stack below is filled in the same order by hand. The
    // two must agree, because the tab index selects the stack page directly.
    for (SettingsPage page : allSettingsPages)
        m_picker->addTab(settingsPageTitle(page));
    auto* pickerRow = new QHBoxLayout;
    pickerRow->addStretch();
    pickerRow->addWidget(m_picker);
    pickerRow->addStretch();
    layout->addLayout(pickerRow);

    m_pages = new QStackedWidget(this);
    m_connection = new ConnectionSettingsPage(context, picked, m_pages);
    m_general = new GeneralSettingsPage(context, m_pages);
    m_permissions = new PermissionSettingsPage(context, m_pages);
    m_diagnostics = new DiagnosticsSettingsPage(context, m_pages);
    for (QWidget* page : { static_cast<QWidget*>(m_connection), static_cast<QWidget*>(m_general),
             static_cast<QWidget*>(m_permissions), static_cast<QWidget*>(m_diagnostics) }) {
        auto* scroll = new QScrollArea(m_pages);
        // The page follows the viewport's width, so with no horizontal bar only its height can
        // call for scrolling.
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // The scroll area takes ownership of the page here, replacing the stack as its parent.
        scroll->setWidget(page);
        m_pages->addWidget(scroll);
    }
    layout->addWidget(m_pages, 1);
    connect(m_picker, &QTabBar::currentChanged, m_pages, &QStackedWidget::setCurrentIndex);

    auto* footer = new QHBoxLayout;
    auto* version
        = new QLabel(QStringLiteral("应用版本 v%1（构建 %2）").arg(context.shortVersion, context.buildVersion), this);
    version->setObjectName(QStringLiteral("settings-app-version"));
    version->setAccessibleName(QStringLiteral("settings-app-version"));
    SettingsStyle::setTextColor(version, SettingsStyle::secondaryColor(version->palette()));
    footer->addWidget(version);
    QLabel* note = SettingsStyle::caption(QStringLiteral("IP 与云中继设置保存后生效"), this);
    // caption() turns wrapping on; the footer wants this note on one line.
    note->setWordWrap(false);
    footer->addWidget(note);
    footer->addStretch();
    auto* cancelButton = new QPushButton(QStringLiteral("取消"), this);
    auto* saveButton = new QPushButton(QStringLiteral("保存"), this);
    saveButton->setDefault(true);
    connect(cancelButton, &QPushButton::clicked, this, &SettingsWindow::cancel);
    connect(saveButton, &QPushButton::clicked, this, &SettingsWindow::save);
    footer->addWidget(cancelButton);
    footer->addWidget(saveButton);
    layout->addLayout(footer);

    // Built once and reused by each refused save. Being window modal, it blocks this window
    // without stopping the main one.
    m_noAddressAlert = new QMessageBox(QMessageBox::Warning, QStringLiteral("请选择网络地址"),
        QStringLiteral("请至少选择一个 IP 地址，让手机能够通过二维码连接此电脑。"), QMessageBox::Ok, this);
    m_noAddressAlert->setObjectName(QStringLiteral("settings-no-address-alert"));
    m_noAddressAlert->setWindowModality(Qt::WindowModal);
}

void SettingsWindow::showPage(SettingsPage page)
{
    // Changing the tab also turns the stack, through the currentChanged connection. The cast
    // relies on the enum's values matching the tab order, so Permissions is tab 2.
    m_picker->setCurrentIndex(int(page));
}

SettingsPage SettingsWindow::page() const
{
    // at() checks the range: with no current tab the index -1 becomes a huge size_t and throws
    // instead of reading outside the array.
    return allSettingsPages.at(size_t(m_picker->currentIndex()));
}

void SettingsWindow::save()
{
    // Both checks come before the first write, so a refused save leaves the configuration and the
    // model untouched.
    const QStringList addresses = m_connection->addressesToKeep();
    // An empty choice is refused only when there were addresses to tick. A computer with no rows
    // can still save its other settings.
    if (addresses.isEmpty() && m_connection->hasRows()) {
        showPage(SettingsPage::Connection);
        m_noAddressAlert->open();
        return;
    }
    if (!m_connection->validateCustomServerURL()) {
        showPage(SettingsPage::Connection);
        return;
    }
    // These writes must precede the serverURL() comparison further down, which has to see the
    // configuration as saved.
    AppConfig& config = *m_context.config;
    const ServerMode mode = m_connection->production() ? ServerMode::Production : ServerMode::Local;
    if (config.serverMode() != mode)
        config.setServerMode(mode);
    if (config.customServerURL() != m_connection->customServerURL())
        config.setCustomServerURL(m_connection->customServerURL());
    // A changed relay address needs a new connection; the same one is kept as it is.
    const bool restartRelay = config.serverURL() != m_sessionServerURL;
    m_connection->applyPhoneTrust();
    // Without a model the configuration and the phone marks are still saved; only the addresses,
    // the cloud switch and the restart have no receiver.
    if (m_context.model)
        m_context.model->applySettings(addresses, m_connection->cloudEnabled(), restartRelay);
    close();
}

void SettingsWindow::cancel()
{
    close();
}

void SettingsWindow::closeEvent(QCloseEvent* event)
{
    // The alert may still be open when the window is closed from elsewhere, so it goes first.
    m_noAddressAlert->close();
    event->accept();
    Q_EMIT closed();
}
