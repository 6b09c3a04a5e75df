/*
 * Caches whether key events can be posted here and explains the answer in log lines and
 * user-facing text. startCheck runs the probe on a pool thread and queues its facts back to the
 * main thread, where they replace the cached ones and checkFinished resumes the coroutines waiting
 * in refreshPermissionStatus. The refresh loop repeats this with a pause between checks, and a
 * generation number retires a loop once refreshing is stopped or restarted. The explanations are
 * built from facts already at hand and start no check.
 */
#include "delivery/permissionstatus.h"

#include "diagnostics/log.h"
#include "platform/cancellablewait.h"
#include "platform/clock.h"
#include "tessoryversion.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QThreadPool>
#include <qcoro/qcorosignal.h>

namespace {

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Only where the desktop asks the user.
QString consentText(PermissionFacts::Consent consent)
{
    // Each non-empty piece begins with a space, so the diagnostics can append it directly;
    // NotNeeded adds nothing.
    switch (consent) {
    case PermissionFacts::Consent::NotNeeded:
        break;
    case PermissionFacts::Consent::Waiting:
        return QStringLiteral(" consent=waiting");
    case PermissionFacts::Consent::Denied:
        return QStringLiteral(" consent=denied");
    case PermissionFacts::Consent::Failed:
        return QStringLiteral(" consent=failed");
    case PermissionFacts::Consent::Closed:
        return QStringLiteral(" consent=closed");
    case PermissionFacts::Consent::Granted:
        return QStringLiteral(" consent=granted");
    }
    return {};
}

QString portalMissingText(PermissionFacts::Consent consent)
{
    switch (consent) {
    case PermissionFacts::Consent::Waiting:
        return QStringLiteral(
            "正在等待授权：请在桌面弹出的「远程桌面」对话框中允许Tessory控制键盘，允许后才能接收手机文字。");
    case PermissionFacts::Consent::Denied:
        return QStringLiteral("远程桌面授权已被拒绝，Tessory无法输入文字。请在主窗口点击「重新请求授权」。");
    case PermissionFacts::Consent::Closed:
        return QStringLiteral("远程桌面会话已结束，Tessory无法再输入文字。请在主窗口点击「重新请求授权」。");
    case PermissionFacts::Consent::Failed:
        return QStringLiteral("桌面没有提供可用的远程桌面门户（xdg-desktop-portal），无法输入文字。"
                              "使用 --input stdout 可把收到的文字写到标准输出。");
    // Granted lands here when consent was given but keys still cannot be posted, so the text
    // speaks of a session not ready yet.
    case PermissionFacts::Consent::NotNeeded:
    case PermissionFacts::Consent::Granted:
        break;
    }
    return QStringLiteral("远程桌面会话尚未就绪，就绪后才能接收手机文字。");
}

// A compositor that cannot be reached, or offers no virtual keyboard the backend could use.
QString missingWaylandText(const PermissionFacts& facts)
{
    // An unset WAYLAND_DISPLAY is shown as wayland-0, the name Wayland clients fall back to.
    const QString display
        = QStringLiteral("WAYLAND_DISPLAY=") + (facts.display.isEmpty() ? QStringLiteral("wayland-0") : facts.display);
    if (!facts.displayReachable)
        return QStringLiteral("无法连接 Wayland 合成器（") + display
            + QStringLiteral("），请在图形桌面中运行Tessory，才能接收手机文字。");
    // A reason starting with --input means the backend was picked by that option, so the advice is
    // to drop it rather than add another.
    const QString instead = facts.reason.startsWith(QLatin1String("--input"))
        ? QStringLiteral("请去掉 --input wayland，让Tessory改用远程桌面门户输入，才能接收手机文字。")
        : QStringLiteral("请使用 --input portal 改用远程桌面门户输入，才能接收手机文字。");
    return QStringLiteral("Wayland 合成器（") + display + QStringLiteral("）没有提供可用的虚拟键盘，无法模拟键盘。")
        + instead;
}

} // namespace

PermissionStatus::PermissionStatus(std::shared_ptr<PermissionProbe> probe, Clock& clock, QObject* parent)
    : QObject(parent)
    , m_probe(std::move(probe))
    , m_clock(clock)
{
}

PermissionStatus::~PermissionStatus()
{
    stopPermissionRefresh();
}

PermissionStatus& PermissionStatus::shared()
{
    // Allocated and not deleted, so the destructor does not run during static teardown at exit.
    static PermissionStatus* instance = new PermissionStatus(nullptr, Clock::system());
    return *instance;
}

void PermissionStatus::setProbe(std::shared_ptr<PermissionProbe> probe)
{
    // Takes effect with the next check: one already under way keeps its own reference to the old
    // probe, and the cached facts stay until a check replaces them.
    m_probe = std::move(probe);
}

bool PermissionStatus::canPostEvents() const
{
    return (m_hidPostEventAccess && *m_hidPostEventAccess == 0) || m_cgPreflight;
}

void PermissionStatus::startCheck()
{
    // Set before the work is queued, so that a caller arriving meanwhile waits for this check
    // instead of starting a second one.
    m_checkUnderWay = true;
    ++m_checkCount;
    QPointer<PermissionStatus> self(this);
    // The worker holds its own reference, so setProbe or the destruction of this object cannot
    // free the probe while check() runs.
    std::shared_ptr<PermissionProbe> probe = m_probe;
    QThreadPool::globalInstance()->start([self, probe] {
        const PermissionFacts facts = probe ? probe->check() : PermissionFacts {};
        // Posted to the application object because this one may be gone by then; self is tested
        // only on the main thread, where the object lives.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, facts] {
                if (!self)
                    return;
                if (facts.x11WindowsOnly && !self->m_facts.x11WindowsOnly)
                    Log(QStringLiteral("[权限] Wayland 会话：只有 X11 窗口能接收文字，原生 Wayland 应用暂时无法接收"));
                self->m_facts = facts;
                self->m_hidPostEventAccess = facts.granted ? 0 : 1;
                self->m_axTrusted = facts.granted;
                self->m_cgPreflight = facts.granted;
                // Cleared before the signal goes out: a slot that asks for a refresh then starts a
                // new check instead of waiting for one that has already ended.
                self->m_checkUnderWay = false;
                Q_EMIT self->checkFinished(self->canPostEvents());
            },
            Qt::QueuedConnection);
    });
}

QCoro::Task<bool> PermissionStatus::refreshPermissionStatus()
{
    if (!m_checkUnderWay)
        startCheck();
    // The signal cannot be missed between startCheck and this wait, because the result arrives
    // through a queued call that needs the event loop to run first.
    const bool result = co_await qCoro(this, &PermissionStatus::checkFinished);
    co_return result;
}

void PermissionStatus::startPermissionRefresh()
{
    // Both calls raise the generation: from 4, stopping makes it 5 and the new loop gets 6, so a
    // loop still holding 4 ends at its next check. The dropped task goes on running by itself.
    stopPermissionRefresh();
    runRefreshLoop(++m_loopGeneration);
}

void PermissionStatus::stopPermissionRefresh()
{
    // The new generation ends a loop that is suspended in a permission check, the wake one that is
    // in its pause. The pointer is emptied first, so isRefreshRunning is false at once.
    ++m_loopGeneration;
    if (CancellableWait* wait = std::exchange(m_loopWait, nullptr).data())
        wait->wake();
}

QCoro::Task<void> PermissionStatus::runRefreshLoop(quint64 generation)
{
    QPointer<PermissionStatus> self(this);
    // The loop owns its wait: a woken wait resumes it from the event loop, and must still exist then.
    CancellableWait wait(m_clock);
    m_loopWait = &wait;
    // self is tested first: once the object is destroyed, m_loopGeneration must not be read.
    const auto current = [&] { return self && generation == m_loopGeneration; };
    while (current()) {
        const bool granted = co_await refreshPermissionStatus();
        if (!current())
            co_return;
        Q_EMIT refreshAccessibilityTrust();
        // A slot of the signal may have stopped or restarted the refresh, or deleted this object.
        if (!current())
            co_return;
        // While the permission is missing the pause is 500 ms, so that a grant shows up soon; once
        // granted, 2000 ms is enough to notice its loss.
        if (!co_await wait.wait(granted ? 2000 : 500))
            co_return;
    }
}

void PermissionStatus::requestPostEventPermission()
{
    // Logged for the first request only, since m_requested is not reset; the probe below is asked
    // again on each request while keys cannot be posted.
    if (!canPostEvents() && !m_requested) {
        m_requested = true;
        // X11 has nothing to grant at run time: the answer is whatever the display offers.
        Log(QStringLiteral("[权限] 已请求当前应用的事件发送权限 · 返回值=") + boolText(false) + QStringLiteral(" · ")
            + permissionDiagnostics() + QStringLiteral(" · 路径=") + applicationPath());
    }
    // Where the desktop asks the user (a consent dialog), each request after a refusal asks again.
    if (!canPostEvents() && m_probe)
        m_probe->request();
    // Restarting the loop checks right away, or joins a check under way, instead of sitting out
    // the rest of the current pause.
    startPermissionRefresh();
}

QString PermissionStatus::permissionDiagnostics() const
{
    const QString access = m_hidPostEventAccess ? QString::number(*m_hidPostEventAccess) : QStringLiteral("checking");
    return QStringLiteral("PostEventAccess=") + access + QStringLiteral(" (0=granted,1=denied,2=unknown) input=")
        + (m_facts.input.isEmpty() ? QStringLiteral("unknown") : m_facts.input)
        + (m_facts.reason.isEmpty() ? QString() : QStringLiteral(" reason=\"") + m_facts.reason + u'"')
        + consentText(m_facts.consent) + QStringLiteral(" display=")
        + (m_facts.display.isEmpty() ? QStringLiteral("none") : m_facts.display) + QStringLiteral(" displayReachable=")
        + boolText(m_facts.displayReachable) + QStringLiteral(" XTEST=") + boolText(m_facts.hasXTest)
        + (m_facts.x11WindowsOnly ? QStringLiteral(" session=wayland(x11-windows-only)") : QString())
        + QStringLiteral(" needsRestart=") + boolText(needsRestart()) + QStringLiteral(" path=") + applicationPath()
        + QStringLiteral(" build=") + QStringLiteral(TESSORY_VERSION);
}

QString PermissionStatus::missingPermissionText() const
{
    // Before the first check the facts are only defaults, so has_value() is passed along to get
    // the "still checking" text rather than a refusal.
    return canPostEvents() ? QString() : missingPermissionText(m_facts, m_hidPostEventAccess.has_value());
}

QString PermissionStatus::missingPermissionText(const PermissionFacts& facts, bool checked)
{
    const QString display
        = facts.display.isEmpty() ? QStringLiteral("未设置 DISPLAY") : QStringLiteral("DISPLAY=") + facts.display;
    const QString toStdout = QStringLiteral("使用 --input stdout 可把收到的文字写到标准输出。");
    if (!checked)
        return QStringLiteral("正在检查能否模拟键盘，检查通过后才能接收手机文字。");
    // Portal and Wayland are settled before the tests below, which read the display and XTEST
    // facts as those of an X11 server.
    if (facts.input == QLatin1String("portal"))
        return portalMissingText(facts.consent);
    if (facts.input == QLatin1String("wayland"))
        return missingWaylandText(facts);
    if (facts.input == QLatin1String("none")) {
        if (!facts.displayReachable)
            return QStringLiteral("此处无法输入文字：没有可用的图形显示（") + display + QStringLiteral("）。")
                + toStdout;
        if (!facts.hasXTest)
            return QStringLiteral("此处无法输入文字：X11 显示（") + display + QStringLiteral("）没有 XTEST 扩展。")
                + toStdout;
        return QStringLiteral("Tessory以 --input none 运行，不会输入文字。去掉该选项可输入到当前窗口；") + toStdout;
    }
    // Must precede the plain unreachable case, which would otherwise hide the advice about
    // XWayland in a Wayland session.
    if (!facts.displayReachable && facts.x11WindowsOnly)
        return QStringLiteral("当前是 Wayland 会话，只有 X11 窗口能接收文字，但无法连接 XWayland 显示（") + display
            + QStringLiteral("），请开启 XWayland 或改用 X11 会话，才能接收手机文字。");
    if (!facts.displayReachable)
        return QStringLiteral("无法连接 X11 显示（") + display
            + QStringLiteral("），请在图形桌面中运行Tessory，才能接收手机文字。");
    if (!facts.hasXTest)
        return QStringLiteral("X11 显示（") + display
            + QStringLiteral("）没有 XTEST 扩展，请在 X 服务器中启用 XTEST，才能接收手机文字。");
    return QStringLiteral("无法模拟键盘，请在 X11 桌面中运行Tessory，才能接收手机文字。");
}

QString PermissionStatus::applicationDisplayName()
{
    return QStringLiteral("Tessory");
}

QString PermissionStatus::applicationPath()
{
    // Resolved once: the diagnostics name it on every permission check, and the program does not move while it runs.
    static const QString resolved = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    // Empty when the link does not resolve to an existing file; Qt's own path is the fallback, and
    // it needs an application object.
    if (!resolved.isEmpty())
        return resolved;
    return QCoreApplication::instance() ? QCoreApplication::applicationFilePath() : QString();
}
