#include "ui/settings/generalsettingspage.h"

#include "app/update/websiteupdater.h"
#include "config/appconfig.h"
#include "platform/loginitem.h"
#include "ui/settings/settingsstyle.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

using namespace SettingsStyle;

GeneralSettingsPage::GeneralSettingsPage(const SettingsContext& context, QWidget* parent)
    : QWidget(parent)
    , m_context(context)
{
    auto* layout = new QVBoxLayout(this);

    m_autoStart = new QCheckBox(QStringLiteral("登录时重新打开"), this);
    m_autoStart->setObjectName(QStringLiteral("settings-auto-start"));
    layout->addWidget(m_autoStart);
    layout->addWidget(caption(QStringLiteral("登录电脑后自动启动Tessory。"), this));
    m_loginItemError = new QLabel(this);
    m_loginItemError->setObjectName(QStringLiteral("settings-login-item-error"));
    m_loginItemError->setWordWrap(true);
    setTextColor(m_loginItemError, statusColor(MainViewModel::StatusColor::Red, palette()));
    layout->addWidget(m_loginItemError);
    showAutoStart(context.loginItem->isEnabled(), {});
    connect(m_autoStart, &QCheckBox::toggled, this, &GeneralSettingsPage::setAutoStart);

    layout->addSpacing(8);
    m_automaticUpdates = new QCheckBox(QStringLiteral("自动检查更新"), this);
    m_automaticUpdates->setObjectName(QStringLiteral("settings-automatic-updates"));
    m_automaticUpdates->setChecked(context.config->automaticUpdateChecks());
    connect(m_automaticUpdates, &QCheckBox::toggled, this, [this](bool value) {
        if (m_context.updater)
            m_context.updater->setAutomaticChecks(value);
        else
            m_context.config->setAutomaticUpdateChecks(value);
    });
    layout->addWidget(m_automaticUpdates);
    layout->addWidget(caption(QStringLiteral("此选项立即生效。"), this));

    layout->addSpacing(8);
    m_closeReminder = new QCheckBox(QStringLiteral("下次关闭主窗口时提醒我"), this);
    m_closeReminder->setObjectName(QStringLiteral("settings-close-reminder"));
    m_closeReminder->setChecked(!context.config->didAcknowledgeTrayReminder());
    connect(m_closeReminder, &QCheckBox::toggled, this,
        [this](bool value) { m_context.config->setDidAcknowledgeTrayReminder(!value); });
    layout->addWidget(m_closeReminder);
    layout->addWidget(caption(
        QStringLiteral("提示应用仍会在系统托盘运行。点“我知道了”后不再提醒；需要再次查看时可重新开启。"), this));
    layout->addWidget(
        caption(QStringLiteral("关闭主窗口后仍可接收输入。通过系统托盘图标可重新打开窗口，或退出应用。"), this));

    layout->addSpacing(8);
    m_typeKeys = new QCheckBox(QStringLiteral("粘贴改为逐字输入"), this);
    m_typeKeys->setObjectName(QStringLiteral("settings-type-keys"));
    m_typeKeys->setChecked(context.config->typeKeys());
    connect(m_typeKeys, &QCheckBox::toggled, this, [this](bool value) { m_context.config->setTypeKeys(value); });
    layout->addWidget(m_typeKeys);
    layout->addWidget(
        caption(QStringLiteral(
                    "手机要求粘贴的文字也逐个按键输入，适用于与本机不共享剪贴板的窗口（如远程桌面）。此选项立即生效。"),
            this));

    layout->addSpacing(8);
    auto* version = new QHBoxLayout;
    version->addWidget(new QLabel(QStringLiteral("当前版本 ") + context.shortVersion, this));
    version->addStretch();
    m_checkNow = new QPushButton(QStringLiteral("检查更新…"), this);
    m_checkNow->setObjectName(QStringLiteral("settings-check-updates"));
    version->addWidget(m_checkNow);
    layout->addLayout(version);
    layout->addStretch();

    if (WebsiteUpdater* updater = context.updater) {
        m_checkNow->setEnabled(updater->canCheck());
        connect(updater, &WebsiteUpdater::canCheckChanged, m_checkNow, &QPushButton::setEnabled);
        connect(updater, &WebsiteUpdater::automaticChecksChanged, this, [this](bool value) {
            const QSignalBlocker blocker(m_automaticUpdates);
            m_automaticUpdates->setChecked(value);
        });
        connect(m_checkNow, &QPushButton::clicked, updater, &WebsiteUpdater::checkNow);
    } else {
        m_checkNow->setEnabled(false);
    }
}

void GeneralSettingsPage::setAutoStart(bool value)
{
    if (value != m_context.loginItem->isEnabled()) {
        if (const std::optional<QString> error = m_context.loginItem->setEnabled(value)) {
            showAutoStart(m_context.loginItem->isEnabled(), QStringLiteral("登录启动设置未生效：") + *error);
            return;
        }
    }
    m_context.config->setAutoStart(value);
    showAutoStart(m_context.loginItem->isEnabled(), {});
}

void GeneralSettingsPage::showAutoStart(bool value, const QString& error)
{
    const QSignalBlocker blocker(m_autoStart);
    m_autoStart->setChecked(value);
    m_loginItemError->setText(error);
    m_loginItemError->setVisible(!error.isEmpty());
}
