/*
 * Holds four switches as pending choices and writes the changed ones when the window saves. The
 * constructor reads the current values into m_saved and copies them to m_pending; toggles then
 * write to m_pending, and apply() compares the two to find what to write. The login item goes
 * first because a refusal there ends apply() before the other settings are touched. Checking for
 * updates is an action and runs at once, when an updater exists.
 */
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

namespace {

// A switch that only records what the user wants in the page's pending state.
QCheckBox* pendingSwitch(const QString& text, const QString& name, bool value, bool* pending, QWidget* parent)
{
    // The pending pointer is written at each toggle, so it must stay valid as long as the box can
    // be toggled. Callers pass fields of the page's own m_pending, with the page as the box's
    // parent and the connection's context.
    auto* box = new QCheckBox(text, parent);
    box->setObjectName(name);
    box->setChecked(value);
    QObject::connect(box, &QCheckBox::toggled, parent, [pending](bool checked) { *pending = checked; });
    return box;
}

} // namespace

GeneralSettingsPage::GeneralSettingsPage(const SettingsContext& context, QWidget* parent)
    : PendingSettingsPage(parent)
    , m_context(context)
{
    // Read from the login item and not from the config, so the switch shows what is really in
    // effect.
    m_saved.autoStart = context.loginItem->isEnabled();
    m_saved.automaticUpdates = context.config->automaticUpdateChecks();
    // The config stores the opposite of the switch: an acknowledged reminder (true) shows as off.
    // apply() inverts it again when writing.
    m_saved.closeReminder = !context.config->didAcknowledgeTrayReminder();
    m_saved.typeKeys = context.config->typeKeys();
    // Equal copies mean nothing to apply; from here on a difference marks a choice that is not yet
    // saved.
    m_pending = m_saved;

    auto* layout = new QVBoxLayout(this);
    // Captions sit close to their control, and the page fits a 2× screen.
    layout->setSpacing(4);
    m_autoStart = pendingSwitch(QStringLiteral("登录时重新打开"), QStringLiteral("settings-auto-start"),
        m_saved.autoStart, &m_pending.autoStart, this);
    layout->addWidget(m_autoStart);
    layout->addWidget(caption(QStringLiteral("登录电脑后自动启动Tessory。"), this));
    m_loginItemError = new QLabel(this);
    m_loginItemError->setObjectName(QStringLiteral("settings-login-item-error"));
    m_loginItemError->setWordWrap(true);
    setTextColor(m_loginItemError, statusColor(MainViewModel::StatusColor::Red, palette()));
    m_loginItemError->hide();
    layout->addWidget(m_loginItemError);

    layout->addSpacing(4);
    m_automaticUpdates = pendingSwitch(QStringLiteral("自动检查更新"), QStringLiteral("settings-automatic-updates"),
        m_saved.automaticUpdates, &m_pending.automaticUpdates, this);
    layout->addWidget(m_automaticUpdates);
    layout->addWidget(caption(QStringLiteral("发现新版时提醒，由你决定是否安装。"), this));

    layout->addSpacing(4);
    m_closeReminder = pendingSwitch(QStringLiteral("下次关闭主窗口时提醒我"), QStringLiteral("settings-close-reminder"),
        m_saved.closeReminder, &m_pending.closeReminder, this);
    layout->addWidget(m_closeReminder);
    layout->addWidget(caption(
        QStringLiteral("提示应用仍会在系统托盘运行。点“我知道了”后不再提醒；需要再次查看时可重新开启。"), this));
    layout->addWidget(
        caption(QStringLiteral("关闭主窗口后仍可接收输入。通过系统托盘图标可重新打开窗口，或退出应用。"), this));

    layout->addSpacing(4);
    m_typeKeys = pendingSwitch(QStringLiteral("粘贴改为逐字输入"), QStringLiteral("settings-type-keys"),
        m_saved.typeKeys, &m_pending.typeKeys, this);
    layout->addWidget(m_typeKeys);
    layout->addWidget(caption(
        QStringLiteral("手机要求粘贴的文字也逐个按键输入，适用于与本机不共享剪贴板的窗口（如远程桌面）。"), this));

    layout->addSpacing(4);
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
        // The first-run sheet may make this choice while the window is open: it becomes what there is to change.
        connect(updater, &WebsiteUpdater::automaticChecksChanged, this, [this](bool value) {
            // Both copies change, so apply() sees no difference and does not write the value back.
            // A choice the user had pending on this switch is replaced.
            m_saved.automaticUpdates = value;
            m_pending.automaticUpdates = value;
            // m_pending is already set, so the toggled signal has nothing left to do; the box
            // still redraws.
            const QSignalBlocker blocker(m_automaticUpdates);
            m_automaticUpdates->setChecked(value);
        });
        connect(m_checkNow, &QPushButton::clicked, updater, &WebsiteUpdater::checkNow);
    } else {
        m_checkNow->setEnabled(false);
    }
}

// Returns false only when the login item reports an error. Nothing else has been written by then
// and m_saved is unchanged, so the other pending choices remain for the next attempt.
bool GeneralSettingsPage::apply()
{
    AppConfig& config = *m_context.config;
    if (m_pending.autoStart != m_saved.autoStart) {
        LoginItem& loginItem = *m_context.loginItem;
        // The login item may have been changed elsewhere since the page opened. If it already
        // matches the choice, there is nothing to ask of the desktop and just the config is
        // updated.
        if (m_pending.autoStart != loginItem.isEnabled()) {
            if (const std::optional<QString> error = loginItem.setEnabled(m_pending.autoStart)) {
                // Puts the switch back to the real state. If turning it on from off is refused and
                // it is still off, pending equals saved again, so the next save skips this block
                // and writes the remaining choices.
                showAutoStart(loginItem.isEnabled(), QStringLiteral("登录启动设置未生效：") + *error);
                return false;
            }
        }
        config.setAutoStart(m_pending.autoStart);
        // Empty error text hides the message left by an earlier refusal.
        showAutoStart(loginItem.isEnabled(), {});
    }
    if (m_pending.automaticUpdates != m_saved.automaticUpdates) {
        // Without an updater the choice goes straight to the config, where the constructor reads
        // it when the page is next built.
        if (m_context.updater)
            m_context.updater->setAutomaticChecks(m_pending.automaticUpdates);
        else
            config.setAutomaticUpdateChecks(m_pending.automaticUpdates);
    }
    if (m_pending.closeReminder != m_saved.closeReminder)
        config.setDidAcknowledgeTrayReminder(!m_pending.closeReminder);
    if (m_pending.typeKeys != m_saved.typeKeys)
        config.setTypeKeys(m_pending.typeKeys);
    // Reached only when nothing was refused. A second apply() without further toggles then finds
    // no differences and writes nothing.
    m_saved = m_pending;
    return true;
}

// Sets the switch, the pending value and the error line together. Signals are blocked, so
// m_pending must be set by hand here; otherwise the switch could show one state while apply() used
// another.
void GeneralSettingsPage::showAutoStart(bool value, const QString& error)
{
    const QSignalBlocker blocker(m_autoStart);
    m_autoStart->setChecked(value);
    m_pending.autoStart = value;
    m_loginItemError->setText(error);
    m_loginItemError->setVisible(!error.isEmpty());
}
