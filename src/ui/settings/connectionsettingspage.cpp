/*
 * Builds the connection page from the config and the values passed at opening, and holds the edits
 * until apply(). The ticked addresses live in m_picked, not in the check boxes, so rebuildRows()
 * can throw the row widgets away and make them again. apply() writes the server choice to the
 * config, then the phone trust, and last hands addresses, relay switch and reconnect flag to the
 * model. The status line runs the other way, from the model's signals into updateStatus(). Without
 * a model the request view and the trust section are absent.
 */
#include "ui/settings/connectionsettingspage.h"

#include "app/model/mainviewmodel.h"
#include "app/model/phonetrust.h"
#include "config/appconfig.h"
#include "net/relay/relayaddress.h"
#include "pairing/lanaddressdiscovery.h"
#include "ui/phonerequestview.h"
#include "ui/settings/phonetrustsection.h"
#include "ui/settings/settingsstyle.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

using namespace SettingsStyle;

// picked is copied into m_picked and only then moved into m_earlierSelection. Members are
// initialised in the order the header declares them, so swapping those two declarations would
// leave m_picked empty. m_earlierSelection is not changed afterwards.
ConnectionSettingsPage::ConnectionSettingsPage(
    const SettingsContext& context, QSet<QString> picked, QString serverURL, QWidget* parent)
    : PendingSettingsPage(parent)
    , m_context(context)
    , m_sessionServerURL(std::move(serverURL))
    , m_picked(picked)
    , m_earlierSelection(std::move(picked))
{
    auto* layout = new QVBoxLayout(this);
    // Captions sit close to their control, and the page fits a 2× screen.
    layout->setSpacing(4);
    if (MainViewModel* model = m_context.model) {
        m_request = new PhoneRequestView(model->phoneTrust(), this);
        layout->addWidget(m_request);
    }

    // The list's own buttons beside its heading: the page stays short enough for a 2× screen.
    auto* header = new QHBoxLayout;
    header->addWidget(heading(QStringLiteral("二维码中的网络地址"), this));
    m_count = new QLabel(this);
    m_count->setObjectName(QStringLiteral("settings-address-count"));
    header->addWidget(m_count);
    header->addStretch();
    auto* all = new QPushButton(QStringLiteral("全选"), this);
    auto* none = new QPushButton(QStringLiteral("取消全选"), this);
    auto* refresh = new QPushButton(QStringLiteral("刷新列表"), this);
    connect(all, &QPushButton::clicked, this, &ConnectionSettingsPage::selectAll);
    connect(none, &QPushButton::clicked, this, &ConnectionSettingsPage::selectNone);
    connect(refresh, &QPushButton::clicked, this, &ConnectionSettingsPage::refreshRows);
    header->addWidget(all);
    header->addWidget(none);
    header->addWidget(refresh);
    layout->addLayout(header);

    m_rowsBox = new QWidget(this);
    m_rowsLayout = new QVBoxLayout(m_rowsBox);
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(0);
    layout->addWidget(m_rowsBox);
    layout->addWidget(caption(QStringLiteral("手机会依次尝试连接所选地址。"), this));

    layout->addSpacing(4);
    auto* relay = new QHBoxLayout;
    m_cloud = new QCheckBox(QStringLiteral("启用云中继"), this);
    m_cloud->setChecked(context.config->cloudEnabled());
    relay->addWidget(m_cloud);
    relay->addWidget(caption(QStringLiteral("通过服务器连接不在同一局域网的设备。"), this), 1);
    layout->addLayout(relay);
    auto* warning = new QLabel(PhoneTrust::relayNotice(), this);
    warning->setObjectName(QStringLiteral("settings-relay-notice"));
    warning->setWordWrap(true);
    setTextColor(warning, statusColor(MainViewModel::StatusColor::Yellow, palette()));
    layout->addWidget(warning);

    auto* servers = new QFormLayout;
    auto* modes = new QHBoxLayout;
    m_production = new QRadioButton(QStringLiteral("正式服务器"), this);
    m_local = new QRadioButton(QStringLiteral("本机服务器（ws://127.0.0.1:3000）"), this);
    // Any mode but Local ticks the production button, so one of the two is ticked from the start;
    // production() relies on this and looks at m_local alone.
    auto* modeGroup = new QButtonGroup(this);
    modeGroup->addButton(m_production);
    modeGroup->addButton(m_local);
    (context.config->serverMode() == ServerMode::Local ? m_local : m_production)->setChecked(true);
    modes->addWidget(m_production);
    modes->addWidget(m_local);
    modes->addStretch();
    servers->addRow(QStringLiteral("中继服务器"), modes);
    m_customURL = new QLineEdit(context.config->customServerURL().value_or(QString()), this);
    m_customURL->setObjectName(QStringLiteral("settings-custom-server-url"));
    m_customURL->setPlaceholderText(QStringLiteral("wss://… （留空则使用上面的服务器）"));
    servers->addRow(QStringLiteral("自定义地址"), m_customURL);
    m_customURLError = new QLabel(this);
    m_customURLError->setObjectName(QStringLiteral("settings-custom-server-url-error"));
    m_customURLError->setWordWrap(true);
    setTextColor(m_customURLError, statusColor(MainViewModel::StatusColor::Red, palette()));
    m_customURLError->hide();
    servers->addRow(QString(), m_customURLError);
    layout->addLayout(servers);
    connect(m_cloud, &QCheckBox::toggled, this, &ConnectionSettingsPage::updateRelayControls);
    // Typing is checked only while an error is showing: the message goes as soon as the address is
    // right, but a first address is not faulted halfway through.
    connect(m_customURL, &QLineEdit::textEdited, this, [this] {
        if (m_customURLError->isVisible())
            validateCustomServerURL();
    });

    if (MainViewModel* model = m_context.model) {
        layout->addSpacing(4);
        m_trust = new PhoneTrustSection(model->phoneTrust(), this);
        layout->addWidget(m_trust);
    }

    layout->addSpacing(4);
    // The heading and both statuses on one line, each status wrapping in its own column when long.
    auto* details = new QGridLayout;
    details->addWidget(heading(QStringLiteral("连接详情"), this), 0, 0);
    m_phoneStatus = new QLabel(this);
    m_phoneStatus->setObjectName(QStringLiteral("settings-phone-status"));
    m_cloudStatus = new QLabel(this);
    m_cloudStatus->setObjectName(QStringLiteral("settings-cloud-status"));
    for (QLabel* status : { m_phoneStatus, m_cloudStatus })
        status->setWordWrap(true);
    details->addWidget(new QLabel(QStringLiteral("手机"), this), 0, 1);
    details->addWidget(m_phoneStatus, 0, 2);
    details->addWidget(new QLabel(QStringLiteral("云中继"), this), 0, 3);
    details->addWidget(m_cloudStatus, 0, 4);
    details->setHorizontalSpacing(12);
    details->setColumnStretch(2, 1);
    details->setColumnStretch(4, 1);
    layout->addLayout(details);
    layout->addStretch();

    // Each of the four signals leads to the same slot, which reads all texts and colours afresh,
    // so their order does not matter.
    if (MainViewModel* model = m_context.model) {
        for (auto signal : { &MainViewModel::phoneStatusTextChanged, &MainViewModel::phoneStatusColorChanged,
                 &MainViewModel::cloudStatusTextChanged, &MainViewModel::cloudStatusColorChanged })
            connect(model, signal, this, &ConnectionSettingsPage::updateStatus);
    }

    // These calls need the row layout, the count label and the relay controls to exist already.
    // updateRelayControls() is called by hand because the switch was set before its toggled signal
    // was connected.
    m_rows = m_context.addresses->addressRows();
    rebuildRows();
    updateRelayControls();
    updateStatus();
}

// Without rows the model's present selection is returned, so saving while offline does not wipe
// it. Otherwise the rows decide both order and content: with A, C and X picked and rows C, A, B
// the result is C, A. X stays in m_picked and counts again if a refresh brings its row back.
QStringList ConnectionSettingsPage::addressesToKeep() const
{
    if (m_rows.isEmpty())
        return m_context.model ? m_context.model->selectedIPs() : QStringList();
    QStringList kept;
    for (const AddressRow& row : m_rows) {
        if (m_picked.contains(row.ip))
            kept.append(row.ip);
    }
    return kept;
}

bool ConnectionSettingsPage::cloudEnabled() const
{
    return m_cloud->isChecked();
}
bool ConnectionSettingsPage::production() const
{
    return !m_local->isChecked();
}

std::optional<QString> ConnectionSettingsPage::customServerURL() const
{
    const QString text = m_customURL->text().trimmed();
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

// Returns the message to show, or nothing when the text can be saved. Empty text is accepted, as
// it stands for no custom address.
std::optional<QString> ConnectionSettingsPage::customServerURLError(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    // The relay client's own rule, so that what is saved is what it connects to.
    if (!RelayAddress::build(trimmed, QStringLiteral("pc_mac_")).isValid())
        return QStringLiteral(
            "请输入以 ws://、wss://、http:// 或 https:// 开头并包含服务器地址的网址，例如 wss://relay.example.com。");
    return std::nullopt;
}

bool ConnectionSettingsPage::validate()
{
    return validateCustomServerURL();
}

// Does not check the address itself, so validate() has to pass first. The return value is true in
// every case. Without a model the server choice is still written, but the addresses and the relay
// switch go nowhere.
bool ConnectionSettingsPage::apply()
{
    AppConfig& config = *m_context.config;
    const ServerMode mode = production() ? ServerMode::Production : ServerMode::Local;
    if (config.serverMode() != mode)
        config.setServerMode(mode);
    // Both server settings are written before config.serverURL() is read below, so that the
    // comparison with the address at opening sees the new choice.
    if (config.customServerURL() != customServerURL())
        config.setCustomServerURL(customServerURL());
    // A changed relay address needs a new connection; the same one is kept as it is.
    const bool restartRelay = config.serverURL() != m_sessionServerURL;
    applyPhoneTrust();
    if (m_context.model)
        m_context.model->applySettings(addressesToKeep(), cloudEnabled(), restartRelay);
    return true;
}

// Checks the field even while the relay is switched off and the field disabled, since apply()
// writes the address in that case too.
bool ConnectionSettingsPage::validateCustomServerURL()
{
    const std::optional<QString> error = customServerURLError(m_customURL->text());
    m_customURLError->setText(error.value_or(QString()));
    m_customURLError->setVisible(error.has_value());
    return !error;
}

void ConnectionSettingsPage::applyPhoneTrust()
{
    if (m_trust)
        m_trust->apply();
}

// Adds the listed addresses only; rebuildRows() then sets the ticks from m_picked.
void ConnectionSettingsPage::selectAll()
{
    for (const AddressRow& row : m_rows)
        m_picked.insert(row.ip);
    rebuildRows();
}

void ConnectionSettingsPage::selectNone()
{
    m_picked.clear();
    rebuildRows();
}

// Ticks outlast a refresh because m_picked is left as it is.
void ConnectionSettingsPage::refreshRows()
{
    m_rows = m_context.addresses->addressRows();
    rebuildRows();
}

// Deletes the row widgets at once, so it must not be called from a row check box's own signal; the
// handler below calls only updateCount().
void ConnectionSettingsPage::rebuildRows()
{
    // takeAt() hands over just the layout item. Its widget is still a child of m_rowsBox and would
    // stay on screen if it were not deleted too.
    while (QLayoutItem* item = m_rowsLayout->takeAt(0)) {
        delete item->widget();
        delete item->layout();
        delete item;
    }
    if (m_rows.isEmpty()) {
        m_rowsLayout->addWidget(
            caption(m_earlierSelection.isEmpty() ? QStringLiteral("暂无网络地址，联网后请刷新列表。")
                                                 : QStringLiteral("当前没有网络地址，原有选择会保留。"),
                m_rowsBox));
    }
    for (const AddressRow& row : m_rows) {
        auto* line = new QWidget(m_rowsBox);
        auto* lineLayout = new QHBoxLayout(line);
        lineLayout->setContentsMargins(0, 0, 0, 0);
        auto* box = new QCheckBox(row.ip, line);
        box->setObjectName(QStringLiteral("settings-address-") + row.ip);
        // Set before the signal is connected, so that building the rows does not write back into
        // m_picked.
        box->setChecked(m_picked.contains(row.ip));
        // The address is captured by value: row refers into m_rows, which refreshRows() replaces
        // while the check box lives on.
        connect(box, &QCheckBox::toggled, this, [this, ip = row.ip](bool checked) {
            if (checked)
                m_picked.insert(ip);
            else
                m_picked.remove(ip);
            updateCount();
        });
        lineLayout->addWidget(box);
        lineLayout->addWidget(caption(row.interfaceName, line));
        lineLayout->addStretch();
        m_rowsLayout->addWidget(line);
    }
    updateCount();
}

// With 3 rows and 2 of them picked this shows 已选 2 个. With no rows and 2 addresses ticked at
// opening it shows 已保留 2 个, and 取消全选 does not alter that, since m_earlierSelection stays fixed.
void ConnectionSettingsPage::updateCount()
{
    if (m_rows.isEmpty() && !m_earlierSelection.isEmpty())
        m_count->setText(QStringLiteral("已保留 %1 个").arg(m_earlierSelection.size()));
    else
        m_count->setText(QStringLiteral("已选 %1 个").arg(addressesToKeep().size()));
}

// Only enables or disables: the server choice and the typed address are kept while the relay is
// off, and apply() still writes them.
void ConnectionSettingsPage::updateRelayControls()
{
    const bool on = m_cloud->isChecked();
    m_production->setEnabled(on);
    m_local->setEnabled(on);
    m_customURL->setEnabled(on);
}

void ConnectionSettingsPage::updateStatus()
{
    MainViewModel* model = m_context.model;
    if (!model)
        return;
    m_phoneStatus->setText(model->phoneStatusText());
    setTextColor(m_phoneStatus, statusColor(model->phoneStatusColor(), palette()));
    m_cloudStatus->setText(model->cloudStatusText());
    setTextColor(m_cloudStatus, statusColor(model->cloudStatusColor(), palette()));
}
