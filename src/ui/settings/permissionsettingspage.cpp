/*
 * Shows whether simulated key input is permitted, explains how this desktop handles it, and lists
 * the underlying facts in a panel that folds open. updateFacts() fills every changing label from
 * the permission object, once at construction and again at each checkFinished. The buttons for
 * asking again and rechecking only start work through the permission object or the model; the page
 * redraws when that signal arrives. The copied diagnostics are read back from the labels, so they
 * match what the page last showed. Nothing is held for saving, so the base class's validate() and
 * apply() serve unchanged.
 */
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
    // An unset and an empty variable both read as empty here and give the "未知" text.
    const QString type = qEnvironmentVariable("XDG_SESSION_TYPE");
    return type.isEmpty() ? QStringLiteral("未知") : type;
}

const QString x11Explanation = QStringLiteral("Tessory 通过 X11 的 XTEST 扩展把手机发送的文字输入到电脑当前光标处，"
                                              "无需另行授权。需要满足：\n"
                                              "1. 能连接到图形显示（DISPLAY）\n"
                                              "2. 显示支持 XTEST 扩展\n"
                                              "3. 使用 X11 会话；Wayland 会话中的应用收不到模拟按键。");
const QString portalExplanation = QStringLiteral(
    "Tessory 通过桌面的「远程桌面」门户把手机发送的文字输入到电脑当前光标处。桌面会弹出对话框请求授权，"
    "选择允许后即可输入；支持记住授权的桌面只会询问一次。\n"
    "当前键盘布局以外的字符（如中文、表情）会经剪贴板粘贴。");

// A granted permission wins whatever the consent value says; consent only explains why input is
// not permitted.
QString statusText(bool granted, PermissionFacts::Consent consent)
{
    if (granted)
        return QStringLiteral("已允许");
    // There is no default branch, so a compiler that checks enum switches can point out a consent
    // value added later.
    switch (consent) {
    case PermissionFacts::Consent::Waiting:
        return QStringLiteral("等待授权");
    case PermissionFacts::Consent::Denied:
        return QStringLiteral("已拒绝");
    case PermissionFacts::Consent::Closed:
        return QStringLiteral("会话已结束");
    case PermissionFacts::Consent::Failed:
        return QStringLiteral("门户不可用");
    // These two give no reason for a refusal. Reached with granted false, they fall through to the
    // general "未允许" below.
    case PermissionFacts::Consent::NotNeeded:
    case PermissionFacts::Consent::Granted:
        break;
    }
    return QStringLiteral("未允许");
}

// Makes a label whose text can be selected with the mouse, so a single fact can be copied, and
// which wraps long values such as a program path.
QLabel* selectable(QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setWordWrap(true);
    return label;
}

} // namespace

PermissionSettingsPage::PermissionSettingsPage(const SettingsContext& context, QWidget* parent)
    : PendingSettingsPage(parent)
    , m_context(context)
{
    auto* layout = new QVBoxLayout(this);

    auto* statusRow = new QHBoxLayout;
    statusRow->addWidget(heading(QStringLiteral("模拟键盘输入"), this));
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("settings-permission-status"));
    statusRow->addWidget(m_status);
    statusRow->addStretch();
    // Where the desktop asks the user: the question again, after a refusal or an ended session.
    m_request = new QPushButton(QStringLiteral("重新请求授权"), this);
    m_request->setObjectName(QStringLiteral("settings-permission-request"));
    // Asks for consent first and then has the model look again, so that the recheck comes after
    // the new request.
    connect(m_request, &QPushButton::clicked, this, [this] {
        if (m_context.permission)
            m_context.permission->requestPostEventPermission();
        recheck();
    });
    statusRow->addWidget(m_request);
    auto* recheckButton = new QPushButton(QStringLiteral("重新检测"), this);
    connect(recheckButton, &QPushButton::clicked, this, &PermissionSettingsPage::recheck);
    statusRow->addWidget(recheckButton);
    layout->addLayout(statusRow);

    // The X11 text is just a starting value; updateFacts() at the end of the constructor picks the
    // one that fits the input method.
    m_explanation = caption(x11Explanation, this);
    layout->addWidget(m_explanation);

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
    // Four lines plus 12 pixels: a line spacing of 17 gives a height of 80. Longer text scrolls
    // inside the box.
    m_trustSummary->setFixedHeight(m_trustSummary->fontMetrics().lineSpacing() * 4 + 12);
    facts->addRow(m_trustSummary);
    facts->addRow(caption(QStringLiteral("若仍无法输入，请确认在 X11 会话中运行，且上方路径就是正在运行的程序；"
                                         "完全退出后重新打开Tessory。"),
        m_diagnostics));
    auto* copy = new QPushButton(QStringLiteral("复制诊断信息"), m_diagnostics);
    connect(copy, &QPushButton::clicked, this, [this] { QGuiApplication::clipboard()->setText(diagnosticsText()); });
    facts->addRow(copy);
    // Starts hidden to agree with the unchecked button and its right arrow. The toggled handler
    // below then changes arrow and panel together.
    m_diagnostics->setVisible(false);
    layout->addWidget(m_diagnostics);
    layout->addStretch();
    connect(m_disclosure, &QToolButton::toggled, this, [this](bool open) {
        m_disclosure->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        m_diagnostics->setVisible(open);
    });

    if (m_context.permission)
        connect(m_context.permission, &PermissionStatus::checkFinished, this, &PermissionSettingsPage::updateFacts);
    // Fills the page with what is known now, since checkFinished reports only checks that end
    // later. Without a permission object this is the only fill.
    updateFacts();
}

// Changes no label itself; the page follows when the permission object emits checkFinished.
// Without a model it does nothing.
void PermissionSettingsPage::recheck()
{
    if (m_context.model)
        m_context.model->refreshAccessibility();
}

// Works while the panel is folded, because hidden labels are filled too. It starts no new check,
// so the result is as old as the last updateFacts().
QString PermissionSettingsPage::diagnosticsText() const
{
    // One arg() call with all the values replaces the markers in a single pass, so a path such as
    // /opt/%3/app is kept as it is. Chained calls would put a later value into it.
    return QStringLiteral("当前应用：%1\n程序路径：%2\n显示：%3\nXTEST：%4\n会话类型：%5\n模拟键盘输入：%6\n%7")
        .arg(PermissionStatus::applicationDisplayName(), m_path->text(), m_display->text(), m_xtest->text(),
            m_session->text(), m_status->text(), m_trustSummary->toPlainText());
}

void PermissionSettingsPage::updateFacts()
{
    const PermissionStatus* status = m_context.permission;
    // Without a permission object the page shows default facts, and granted stays false.
    const PermissionFacts facts = status ? status->facts() : PermissionFacts {};
    const bool granted = status && status->canPostEvents();
    // Any input value other than "portal" gets the X11 explanation and no request button.
    const bool portal = facts.input == QLatin1String("portal");
    m_status->setText(statusText(granted, facts.consent));
    m_explanation->setText(portal ? portalExplanation : x11Explanation);
    // Asking again makes sense only where the desktop asks the user, and not while a question is
    // still open. On the portal, Denied shows the button and Waiting hides it; on X11 it stays
    // hidden.
    m_request->setVisible(portal && !granted && facts.consent != PermissionFacts::Consent::Waiting);
    setTextColor(m_status,
        statusColor(granted ? MainViewModel::StatusColor::Green : MainViewModel::StatusColor::Red, palette()));
    m_path->setText(PermissionStatus::applicationPath());
    // The display from the facts comes first, then the environment, then "未设置". A reachable ":0"
    // reads ":0（可连接）".
    const QString display = facts.display.isEmpty() ? qEnvironmentVariable("DISPLAY") : facts.display;
    m_display->setText((display.isEmpty() ? QStringLiteral("未设置") : display)
        + (facts.displayReachable ? QStringLiteral("（可连接）") : QStringLiteral("（无法连接）")));
    m_xtest->setText(facts.hasXTest ? QStringLiteral("可用") : QStringLiteral("不可用"));
    m_session->setText(sessionType());
    m_trustSummary->setPlainText(status ? status->permissionDiagnostics() : QString());
}
