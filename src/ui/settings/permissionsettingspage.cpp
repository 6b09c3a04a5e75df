#include "ui/settings/permissionsettingspage.h"

#include "app/model/mainviewmodel.h"
#include "delivery/permissionstatus.h"
#include "ui/settings/settingsstyle.h"

#include <QClipboard>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

using namespace SettingsStyle;

namespace {

QString sessionType()
{
    const QString type = qEnvironmentVariable("XDG_SESSION_TYPE");
    return type.isEmpty() ? QStringLiteral("未知") : type;
}

QLabel* selectable(QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setWordWrap(true);
    return label;
}

} // namespace

PermissionSettingsPage::PermissionSettingsPage(const SettingsContext& context, QWidget* parent)
    : QWidget(parent)
    , m_context(context)
{
    auto* layout = new QVBoxLayout(this);

    auto* statusRow = new QHBoxLayout;
    statusRow->addWidget(heading(QStringLiteral("模拟键盘输入"), this));
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("settings-permission-status"));
    statusRow->addWidget(m_status);
    statusRow->addStretch();
    auto* recheckButton = new QPushButton(QStringLiteral("重新检测"), this);
    connect(recheckButton, &QPushButton::clicked, this, &PermissionSettingsPage::recheck);
    statusRow->addWidget(recheckButton);
    layout->addLayout(statusRow);

    layout->addWidget(caption(QStringLiteral("Tessory 通过 X11 的 XTEST 扩展把手机发送的文字输入到电脑当前光标处，"
                                             "无需另行授权。需要满足：\n"
                                             "1. 能连接到图形显示（DISPLAY）\n"
                                             "2. 显示支持 XTEST 扩展\n"
                                             "3. 使用 X11 会话；Wayland 会话中的应用收不到模拟按键。"),
        this));

    m_disclosure = new QToolButton(this);
    m_disclosure->setText(QStringLiteral("权限诊断"));
    m_disclosure->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_disclosure->setArrowType(Qt::RightArrow);
    m_disclosure->setCheckable(true);
    m_disclosure->setAutoRaise(true);
    layout->addWidget(m_disclosure);

    m_diagnostics = new QWidget(this);
    auto* facts = new QFormLayout(m_diagnostics);
    auto* app = selectable(m_diagnostics);
    app->setText(PermissionStatus::applicationDisplayName());
    facts->addRow(QStringLiteral("当前应用"), app);
    m_path = selectable(m_diagnostics);
    facts->addRow(QStringLiteral("程序路径"), m_path);
    m_display = selectable(m_diagnostics);
    facts->addRow(QStringLiteral("显示"), m_display);
    m_xtest = selectable(m_diagnostics);
    facts->addRow(QStringLiteral("XTEST"), m_xtest);
    m_session = selectable(m_diagnostics);
    facts->addRow(QStringLiteral("会话类型"), m_session);
    // One long line of key=value facts and a path: wrapped anywhere, in a box that keeps its height.
    m_trustSummary = new QPlainTextEdit(m_diagnostics);
    m_trustSummary->setObjectName(QStringLiteral("settings-trust-summary"));
    m_trustSummary->setReadOnly(true);
    m_trustSummary->setWordWrapMode(QTextOption::WrapAnywhere);
    m_trustSummary->setFixedHeight(m_trustSummary->fontMetrics().lineSpacing() * 4 + 12);
    facts->addRow(m_trustSummary);
    facts->addRow(caption(QStringLiteral("若仍无法输入，请确认在 X11 会话中运行，且上方路径就是正在运行的程序；"
                                         "完全退出后重新打开Tessory。"),
        m_diagnostics));
    auto* copy = new QPushButton(QStringLiteral("复制诊断信息"), m_diagnostics);
    connect(copy, &QPushButton::clicked, this, [this] { QGuiApplication::clipboard()->setText(diagnosticsText()); });
    facts->addRow(copy);
    m_diagnostics->setVisible(false);
    layout->addWidget(m_diagnostics);
    layout->addStretch();
    connect(m_disclosure, &QToolButton::toggled, this, [this](bool open) {
        m_disclosure->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        m_diagnostics->setVisible(open);
    });

    if (m_context.permission)
        connect(m_context.permission, &PermissionStatus::checkFinished, this, &PermissionSettingsPage::updateFacts);
    updateFacts();
}

void PermissionSettingsPage::recheck()
{
    if (m_context.model)
        m_context.model->refreshAccessibility();
}

QString PermissionSettingsPage::diagnosticsText() const
{
    return QStringLiteral("当前应用：%1\n程序路径：%2\n显示：%3\nXTEST：%4\n会话类型：%5\n模拟键盘输入：%6\n%7")
        .arg(PermissionStatus::applicationDisplayName(), m_path->text(), m_display->text(), m_xtest->text(),
            m_session->text(), m_status->text(), m_trustSummary->toPlainText());
}

void PermissionSettingsPage::updateFacts()
{
    const PermissionStatus* status = m_context.permission;
    const PermissionFacts facts = status ? status->facts() : PermissionFacts {};
    const bool granted = status && status->canPostEvents();
    m_status->setText(granted ? QStringLiteral("已允许") : QStringLiteral("未允许"));
    setTextColor(m_status,
        statusColor(granted ? MainViewModel::StatusColor::Green : MainViewModel::StatusColor::Red, palette()));
    m_path->setText(PermissionStatus::applicationPath());
    const QString display = facts.display.isEmpty() ? qEnvironmentVariable("DISPLAY") : facts.display;
    m_display->setText((display.isEmpty() ? QStringLiteral("未设置") : display)
        + (facts.displayReachable ? QStringLiteral("（可连接）") : QStringLiteral("（无法连接）")));
    m_xtest->setText(facts.hasXTest ? QStringLiteral("可用") : QStringLiteral("不可用"));
    m_session->setText(sessionType());
    m_trustSummary->setPlainText(status ? status->permissionDiagnostics() : QString());
}
