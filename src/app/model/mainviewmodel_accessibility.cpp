// The input permission: re-checks, the pairing gate, and the restart hand-off to a fresh instance.
#include "app/model/apphost.h"
#include "app/model/mainviewmodel.h"
#include "app/model/permissiongate.h"
#include "config/privatefiles.h"
#include "diagnostics/log.h"
#include "platform/cancellablewait.h"
#include "platform/instancelauncher.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>

// Turns the result of a permission check into what the window shows, and replaces the process when
// the permission is on but events still cannot be posted. A refresh runs as a coroutine whose
// answer goes to applyAccessibilityStatus, which opens or closes pairing and may start a restart.
// The restart writes a marker, stops the services, gives up the single-instance lock, launches the
// executable and polls the new process. Either this instance then quits, or restartFailed tries to
// take the lock back and resume. The quitting and restarting flags keep these paths from
// overlapping.
void MainViewModel::refreshAccessibility()
{
    if (m_isQuittingFromAccessibilityGate || m_isRestartingForAccessibility)
        return;
    if (m_accessibilityRefreshTask)
        return;
    // The id is stored before the coroutine is called, because its body may run to the end before
    // the call returns and must find its own id to clear.
    const quint64 task = ++m_nextRefreshTask;
    m_accessibilityRefreshTask = task;
    m_accessibilityRefreshCancelled = false;
    runAccessibilityRefresh(task);
}

QCoro::Task<> MainViewModel::runAccessibilityRefresh(quint64 task)
{
    QPointer<MainViewModel> self(this);
    PermissionGate* permission = m_services.permission;
    const bool granted = co_await permission->refreshPermissionStatus();
    // The model may have been destroyed while the coroutine was suspended, so members are reached
    // only through the weak pointer from here on.
    if (!self)
        co_return;
    if (!self->m_accessibilityRefreshCancelled && !self->m_isQuittingFromAccessibilityGate)
        self->applyAccessibilityStatus(granted);
    if (self && self->m_accessibilityRefreshTask == task)
        self->m_accessibilityRefreshTask.reset();
}

// Both outcomes can be applied repeatedly: pairing is built or torn down only when
// m_canShowPairing really flips, which is why its old value is read first.
void MainViewModel::applyAccessibilityStatus(bool granted)
{
    PermissionGate& permission = *m_services.permission;
    // Trusted but unable to post events means this process has to be replaced: axTrusted true with
    // canPostEvents false gives true, and any other pair gives false.
    const bool needsRestart = permission.axTrusted() && !permission.canPostEvents();
    assign(m_accessibilityNeedsRestart, needsRestart, &MainViewModel::accessibilityNeedsRestartChanged);
    const bool couldShowPairing = m_canShowPairing;
    if (granted) {
        assign(m_accessibilityWarning, QString(), &MainViewModel::accessibilityWarningChanged);
        assign(m_accessibilityRestartError, QString(), &MainViewModel::accessibilityRestartErrorChanged);
        // The exchange limits the removal to the first grant after a marker write was attempted,
        // not every refresh.
        if (std::exchange(m_restartMarkerMayExist, false))
            QFile::remove(m_services.restartMarkerPath);
        m_didAttemptAutomaticAccessibilityRestart = false;
        if (!couldShowPairing) {
            assign(m_canShowPairing, true, &MainViewModel::canShowPairingChanged);
            rebuildPairingCode();
        }
    } else {
        if (couldShowPairing) {
            assign(m_canShowPairing, false, &MainViewModel::canShowPairingChanged);
            assign(m_qrCodePayload, QByteArray(), &MainViewModel::qrCodePayloadChanged);
            m_qrNetworkSnapshot.clear();
            assign(m_pairingDetail, QString(), &MainViewModel::pairingDetailChanged);
            assign(m_pairingAddresses, QStringList(), &MainViewModel::pairingAddressesChanged);
            setShowLanEnvironmentNotice(false);
        }
        QString warning = needsRestart ? QStringLiteral("权限已开启，请重新启动Tessory使其生效。")
                                       : permission.missingPermissionText();
        if (warning.isEmpty())
            warning = QStringLiteral("请在 X11 桌面中运行“") + permission.applicationDisplayName()
                + QStringLiteral("”，才能接收手机文字。");
        assign(m_accessibilityWarning, warning, &MainViewModel::accessibilityWarningChanged);
    }
    const QString diagnostics = permission.permissionDiagnostics();
    // Repeated refreshes with the same diagnostics text log nothing.
    if (diagnostics != m_lastAccessibilityDiagnostics) {
        m_lastAccessibilityDiagnostics = diagnostics;
        Log(QStringLiteral("[权限] 事件发送权限=") + (granted ? QStringLiteral("已授权") : QStringLiteral("未授权"))
            + u' ' + diagnostics);
    }
    // One automatic attempt is made until a grant clears the flag. Without it, a restart that
    // fails would be tried again on every refresh.
    if (needsRestart && !m_didAttemptAutomaticAccessibilityRestart && !m_isRestartingForAccessibility) {
        m_didAttemptAutomaticAccessibilityRestart = true;
        Log(QStringLiteral("[权限] 检测到权限已开启，自动重新启动一次"));
        restartForAccessibility();
    }
}

void MainViewModel::restartForAccessibility()
{
    if (m_isQuittingFromAccessibilityGate || m_isRestartingForAccessibility)
        return;
    // A restart requested by another caller uses up the automatic attempt too.
    m_didAttemptAutomaticAccessibilityRestart = true;

    const QString executable = m_services.host->executablePath();
    const QFileInfo info(executable);
    // Checked while the services still run and the lock is still held, so a bad path costs nothing
    // but an error text.
    if (executable.isEmpty() || !info.isFile() || !info.isExecutable()) {
        assign(m_accessibilityRestartError, QStringLiteral("找不到应用，请退出后重新打开Tessory。"),
            &MainViewModel::accessibilityRestartErrorChanged);
        return;
    }

    QString markerError;
    const QByteArray pid = QByteArray::number(m_services.host->processId());
    // Set before the write, so that even a failed write that left a file behind is cleaned up on
    // the next grant.
    m_restartMarkerMayExist = true;
    if (!PrivateFiles::writeFile(m_services.restartMarkerPath, pid, &markerError)) {
        assign(m_accessibilityRestartError, QStringLiteral("未能准备重启，请重试。"),
            &MainViewModel::accessibilityRestartErrorChanged);
        Log(QStringLiteral("[权限] 无法保存重启标记，保留当前实例 · ") + markerError);
        return;
    }

    // From here until restartFailed clears it, refreshes and further restart requests return
    // early.
    assign(m_isRestartingForAccessibility, true, &MainViewModel::isRestartingForAccessibilityChanged);
    assign(m_accessibilityRestartError, QString(), &MainViewModel::accessibilityRestartErrorChanged);
    const bool wasStarted = m_isStarted;
    stopServices();
    // Released before the launch so the new process can take the lock; restartFailed has to win it
    // back before this instance resumes.
    m_services.host->releaseSingleInstanceLock();

    const InstanceLauncher::Launch launch = m_services.launcher->launch(executable, m_services.host->arguments());
    QPointer<MainViewModel> self(this);
    // Queued, so the wait begins only after this call has returned to the event loop. The launch
    // result is captured by value for that later turn.
    QMetaObject::invokeMethod(
        this,
        [self, launch, wasStarted, executable] {
            if (self)
                self->awaitNewInstance(launch.pid, launch.error, wasStarted, executable);
        },
        Qt::QueuedConnection);
}

// The strings are taken by value because the coroutine outlives the queued lambda that calls it.
QCoro::Task<> MainViewModel::awaitNewInstance(qint64 pid, QString launchError, bool wasStarted, QString executable)
{
    if (m_isQuittingFromAccessibilityGate)
        co_return;
    QPointer<MainViewModel> self(this);
    InstanceLauncher* launcher = m_services.launcher;
    // A launch error, a pid of 0 or below, or our own pid skips the polling and goes straight to
    // restartFailed.
    if (launchError.isEmpty() && pid > 0 && pid != m_services.host->processId()) {
        CancellableWait pause(m_clock);
        for (int attempt = 0; attempt < restartPollCount; ++attempt) {
            if (!self || self->m_isQuittingFromAccessibilityGate)
                co_return;
            // Tested before the finished check, so a process that came up and then died counts as
            // a failure.
            if (launcher->isTerminated(pid))
                break;
            if (launcher->hasFinishedLaunching(pid)) {
                Log(QStringLiteral("[权限] 新实例完成启动 · PID %1，正在退出旧实例").arg(pid));
                self->quitApplication();
                co_return;
            }
            co_await pause.wait(restartPollIntervalMs);
        }
    }
    // Reached after a failed launch, an early exit of the new process, or restartPollCount polls
    // without an answer.
    if (self)
        self->restartFailed(pid, wasStarted, executable);
}

void MainViewModel::restartFailed(qint64 pid, bool wasStarted, const QString& executable)
{
    if (m_isQuittingFromAccessibilityGate)
        return;
    // Getting the lock back shows that no other instance holds it, so this one may start its
    // services again, but only if they ran before the restart.
    if (m_services.host->acquireSingleInstanceLock()) {
        assign(m_isRestartingForAccessibility, false, &MainViewModel::isRestartingForAccessibilityChanged);
        assign(m_accessibilityRestartError, QStringLiteral("未能重新启动，请重试。"),
            &MainViewModel::accessibilityRestartErrorChanged);
        if (wasStarted)
            startServices();
        m_services.permission->startPermissionRefresh();
        Log(QStringLiteral("[权限] 重启失败，已恢复当前实例 · 返回 PID %1").arg(pid));
        return;
    }
    // Someone else holds the lock. If an instance of the same executable has finished launching,
    // the hand-off worked after all and this one leaves.
    if (const qint64 other = m_services.launcher->finishedInstanceOf(executable); other > 0) {
        Log(QStringLiteral("[权限] 已找到完成启动的实例 · PID %1").arg(other));
        quitApplication();
        return;
    }
    // The window stays but the services are not started without the lock. Clearing the flag lets
    // the restart be requested again.
    assign(m_isRestartingForAccessibility, false, &MainViewModel::isRestartingForAccessibilityChanged);
    assign(m_accessibilityRestartError, QStringLiteral("重启尚未完成，请稍后再试。"),
        &MainViewModel::accessibilityRestartErrorChanged);
    Log(QStringLiteral("[权限] 单实例锁尚未交接完成，保留当前窗口"));
}
