/*
 * Turns what is known about the desktop's input into the wording of the permission gate. gather
 * collects the facts from the permission status, the environment and, where needed, a look at the
 * X display; explanation and the button functions then choose a text from them. Nothing is stored
 * between calls, so the caller gathers again whenever the facts may have changed. The order of the
 * tests matters throughout, since the first match decides what the user is told to do.
 */
#include "ui/permissiongatetexts.h"

#include "delivery/permissionstatus.h"
#include "platform/x11/x11display.h"

QString PermissionGateTexts::stepLabel()
{
    return QStringLiteral("第 1 步 · 必须授权");
}

QString PermissionGateTexts::title(bool needsRestart)
{
    return needsRestart ? QStringLiteral("重启后才能使用") : QStringLiteral("授权后才能使用Tessory");
}

namespace {

using Consent = PermissionFacts::Consent;

// The reason for asking comes first, then the advice for the present consent state.
QString portalExplanation(const DesktopInputFacts& facts)
{
    const QString why
        = QStringLiteral("Tessory需要桌面的「远程桌面」授权来模拟键盘，才能把手机发送的文字输入到电脑光标处。");
    switch (facts.consent) {
    case Consent::Denied:
        return why + QStringLiteral("授权已被拒绝。点击下方按钮重新请求，并在桌面弹出的对话框中选择允许。");
    case Consent::Closed:
        return why + QStringLiteral("远程桌面会话已结束（可能已在桌面的系统菜单中被停止）。点击下方按钮重新请求授权。");
    case Consent::Failed:
        return why
            + QStringLiteral("桌面没有提供可用的远程桌面门户（xdg-desktop-portal），或门户未能开始会话。"
                             "请安装并启用 GNOME 或 KDE 的门户后，点击下方按钮重试。");
    case Consent::Waiting:
        return why
            + QStringLiteral("正在等待授权：请在桌面弹出的对话框中允许Tessory控制键盘。允许后配对二维码会自动出现。");
    // With no question open, what remains is the check itself, so these two share the text after
    // the switch. There is no default label, which lets the compiler warn when a new state is
    // added.
    case Consent::NotNeeded:
    case Consent::Granted:
        break;
    }
    return why + QStringLiteral("正在检查这台电脑的显示和键盘模拟，检查通过后配对二维码会自动出现。");
}

} // namespace

// A needed restart outranks all facts. The portal wording is used only after a finished check; the
// rest explains the X11 route as a common reason plus one finding.
QString PermissionGateTexts::explanation(bool needsRestart, const DesktopInputFacts& facts)
{
    if (needsRestart)
        return QStringLiteral("键盘输入权限已开启。请重启Tessory，权限生效后才会显示配对二维码。");
    if (facts.checked && facts.input == QLatin1String("portal"))
        return portalExplanation(facts);
    const QString why
        = QStringLiteral("Tessory需要通过 X11 的 XTEST 扩展模拟键盘，才能把手机发送的文字输入到电脑光标处。");
    const QString display = facts.display.isEmpty() ? QStringLiteral("未设置 DISPLAY") : facts.display;
    QString what;
    if (!facts.checked) {
        // Tested first, because facts not yet gathered are false and would otherwise read as a
        // missing display.
        what = QStringLiteral("正在检查这台电脑的显示和键盘模拟，检查通过后配对二维码会自动出现。");
    } else if (facts.input == QLatin1String("none") && facts.displayReachable && facts.hasXTest) {
        // Chosen only when display and XTEST are both there; if either is missing, the branches
        // below name that instead.
        what = QStringLiteral("Tessory启动时没有选用 X11 输入（input=none），不会输入文字。请退出后重新打开Tessory。");
    } else if (!facts.displayReachable && facts.waylandSession) {
        what = QStringLiteral("当前是 Wayland 会话，只有 X11 窗口能接收文字，但找不到 XWayland 显示（") + display
            + QStringLiteral("）。请开启 XWayland，或改用 X11 会话登录，再点击下方按钮重新检查。");
    } else if (!facts.displayReachable) {
        what = QStringLiteral("无法连接 X11 显示（") + display
            + QStringLiteral("）。请在图形桌面中启动Tessory，或把 DISPLAY 设为当前显示，再点击下方按钮重新检查。");
    } else if (!facts.hasXTest) {
        // XTEST comes with the X server: the fix is another server, and the backend is chosen at launch.
        what = QStringLiteral("X11 显示（") + display
            + QStringLiteral(
                "）没有 XTEST 扩展。请换用启用了 XTEST 的 X 服务器（Xorg 默认启用），然后重新打开Tessory。");
    } else {
        // Nothing is missing, yet the gate is still asking for a text, so it speaks of the check
        // in progress.
        what = QStringLiteral("正在检查这台电脑的显示和键盘模拟，检查通过后配对二维码会自动出现。");
    }
    // Left out when the display is unreachable, where the Wayland branch above has already said
    // it.
    if (facts.waylandSession && facts.displayReachable && facts.hasXTest)
        what += QStringLiteral("当前是 Wayland 会话，只有 X11 窗口能接收文字。");
    return why + what;
}

// Restarting comes before needing a restart, and both before consent, so an old consent state
// cannot replace the restart label.
QString PermissionGateTexts::primaryButton(bool isRestarting, bool needsRestart, PermissionFacts::Consent consent)
{
    if (isRestarting)
        return QStringLiteral("正在重新启动…");
    if (needsRestart)
        return QStringLiteral("重新启动Tessory");
    switch (consent) {
    case Consent::Waiting:
        return QStringLiteral("正在等待授权…");
    case Consent::Denied:
    case Consent::Closed:
    case Consent::Failed:
        return QStringLiteral("重新请求授权");
    case Consent::NotNeeded:
    case Consent::Granted:
        break;
    }
    return QStringLiteral("重新检查");
}

bool PermissionGateTexts::primaryEnabled(bool isRestarting, PermissionFacts::Consent consent)
{
    return !isRestarting && consent != Consent::Waiting;
}

QString PermissionGateTexts::quitButton()
{
    return QStringLiteral("退出应用");
}

DesktopInputFacts PermissionGateTexts::gather(const PermissionStatus& status)
{
    const PermissionFacts permission = status.facts();
    DesktopInputFacts facts;
    // Any result counts as checked, a refusal too; only the absence of a result means that no
    // check has finished.
    facts.checked = status.hidPostEventAccess().has_value();
    facts.input = permission.input;
    facts.display = permission.display;
    facts.displayReachable = permission.displayReachable;
    facts.hasXTest = permission.hasXTest;
    facts.consent = permission.consent;
    // An x11 backend's own facts stand as they are. For example, with input "none" and no display
    // recorded, a probe that finds a display with XTEST leads explanation to its input=none text
    // instead of a missing display.
    if (facts.checked && permission.input != QLatin1String("x11") && permission.display.isEmpty()
        && !permission.displayReachable) {
        // A backend that did not record the display says nothing about it; look so that the gate can say what is
        // missing.
        const X11DisplayProbe probe = probeX11Display();
        facts.display = probe.displayName;
        facts.displayReachable = probe.reachable;
        facts.hasXTest = probe.hasXTest;
    }
    facts.waylandSession = isWaylandSession();
    return facts;
}

// Either variable is enough: a session type of x11 with WAYLAND_DISPLAY set still counts as
// Wayland, while an empty WAYLAND_DISPLAY counts as unset.
bool PermissionGateTexts::isWaylandSession()
{
    return qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland")
        || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

QString PermissionGateTexts::waylandNote()
{
    return QStringLiteral("Wayland 会话：仅 X11 窗口能接收文字");
}

// The pairing face shows this as the tooltip of the short note.
QString PermissionGateTexts::waylandNoteDetail()
{
    return QStringLiteral("当前是 Wayland 会话，Tessory只能把文字输入到 "
                          "X11（XWayland）窗口。需要输入到所有窗口时，请改用 X11 会话登录。");
}
