/*
 * Checks how the model answers the permission state and how it hands over to a new process when a
 * restart is needed. A test sets up the permission, launcher and host objects, starts the services
 * or asks for a restart, steps the clock with runPauses, and then reads the model, what those
 * objects recorded and the log. markLog comes before the step whose log lines are counted. The
 * marker file links the tests: while it exists the model does not restart by itself, though a
 * restart asked for still goes ahead.
 */
#include "modelfixture.h"

#include <QFile>

namespace {

const QString restartWarning = QStringLiteral("权限已开启，请重新启动Tessory使其生效。");
const QString missingWarning = QStringLiteral("请在 X11 桌面中运行“Tessory”，才能接收手机文字。");

class ModelAccessibility : public ModelFixture {
protected:
    // A failed ASSERT in a helper returns from the helper alone: the failure is reported, but the
    // calling test runs on.
    void writeMarker() { ASSERT_TRUE(TestSupport::writeFile(markerPath(), "77")); }
    // The two flags are separate because the model tells them apart: trusted without granted asks
    // for a restart, while neither gives the warning about the desktop.
    void setPermission(bool granted, bool trusted)
    {
        permission.granted = granted;
        permission.trusted = trusted;
    }
    // Runs the queued hand-off and the given number of 0.1 s pauses.
    void runPauses(int pauses)
    {
        // Settling before the loop lets runPauses(0) run queued work with the clock standing
        // still. Settling after each step finishes the work of one pause before the next begins.
        settle();
        for (int i = 0; i < pauses; ++i) {
            clock.advance(MainViewModel::restartPollIntervalMs);
            settle();
        }
    }
};

TEST_F(ModelAccessibility, GrantedAtStartShowsTheCodeClearsTextsAndDeletesTheMarker)
{
    writeMarker();
    // The marker is written before the model is first used, and the model already counts it as an
    // attempt before its services start.
    EXPECT_TRUE(model().didAttemptAutomaticAccessibilityRestart());
    markLog();
    model().startServices();
    EXPECT_TRUE(model().canShowPairing());
    EXPECT_FALSE(model().qrCodePayload().isEmpty());
    EXPECT_FALSE(model().pairingDetail().isEmpty());
    EXPECT_TRUE(model().accessibilityWarning().isEmpty());
    EXPECT_FALSE(QFile::exists(markerPath()));
    EXPECT_FALSE(model().didAttemptAutomaticAccessibilityRestart());
    EXPECT_EQ(logCount(QStringLiteral("[权限] 事件发送权限=已授权 granted=1 trusted=1")), 1);

    // The same result again logs nothing new.
    model().refreshAccessibility();
    model().refreshAccessibility();
    // The shorter text matches a line with any result, so a repeated line with a different outcome
    // would raise the count too.
    EXPECT_EQ(logCount(QStringLiteral("[权限] 事件发送权限=")), 1);
}

TEST_F(ModelAccessibility, MissingPermissionShowsTheGateAndRevocationWithdrawsTheCode)
{
    setPermission(false, false);
    model().startServices();
    EXPECT_FALSE(model().canShowPairing());
    EXPECT_TRUE(model().qrCodePayload().isEmpty());
    EXPECT_EQ(model().accessibilityWarning(), missingWarning);
    // With neither flag set the model only warns; the automatic restart belongs to the trusted
    // case.
    EXPECT_TRUE(launcher.launches.isEmpty());

    setPermission(true, true);
    model().refreshAccessibility();
    // The code has to be showing, and the notice set, before the permission goes; otherwise the
    // checks after the revocation would pass without anything being withdrawn.
    ASSERT_TRUE(model().canShowPairing());
    model().setShowLanEnvironmentNotice(true);

    markLog();
    setPermission(false, false);
    model().refreshAccessibility();
    EXPECT_FALSE(model().canShowPairing());
    EXPECT_TRUE(model().qrCodePayload().isEmpty());
    EXPECT_TRUE(model().pairingDetail().isEmpty());
    EXPECT_TRUE(model().qrNetworkSnapshot().isEmpty());
    EXPECT_FALSE(model().showLanEnvironmentNotice());
    EXPECT_EQ(model().accessibilityWarning(), missingWarning);
    EXPECT_EQ(logCount(QStringLiteral("[权限] 事件发送权限=未授权")), 1);

    // The status says what this desktop lacks when the permission status knows it.
    permission.missing = QStringLiteral("无法连接 X11 显示");
    model().refreshAccessibility();
    EXPECT_EQ(model().accessibilityWarning(), permission.missing);
}

TEST_F(ModelAccessibility, TrustedButNotPermittedRestartsOnceAutomatically)
{
    setPermission(false, true);
    markLog();
    model().startServices();
    EXPECT_EQ(model().accessibilityWarning(), restartWarning);
    EXPECT_TRUE(model().accessibilityNeedsRestart());
    EXPECT_EQ(logCount(QStringLiteral("[权限] 检测到权限已开启，自动重新启动一次")), 1);
    EXPECT_TRUE(model().isRestartingForAccessibility());
    EXPECT_EQ(TestSupport::readFile(markerPath()), QByteArray("1000"));
    // While the new instance starts, the old one has its services stopped and the lock released,
    // so the two do not compete for them.
    EXPECT_FALSE(model().isStarted());
    EXPECT_EQ(host.lockReleases, 1);
    ASSERT_EQ(launcher.launches.size(), 1);
    EXPECT_EQ(launcher.launches[0].program, QStringLiteral("/bin/true"));
    EXPECT_EQ(launcher.launches[0].arguments, QStringList { QStringLiteral("--headless") });

    // The new instance comes up on the third look: the old one quits.
    runPauses(2);
    // 4242 is the process the launcher reports for this launch, as the log line below shows.
    // Adding it to finished makes the next look see it as up.
    launcher.finished.insert(4242);
    runPauses(1);
    EXPECT_EQ(logCount(QStringLiteral("[权限] 新实例完成启动 · PID 4242，正在退出旧实例")), 1);
    EXPECT_TRUE(model().isQuitting());
    EXPECT_EQ(host.terminations, 1);
}

TEST_F(ModelAccessibility, WithTheMarkerPresentTheSameSituationDoesNotRestartAgain)
{
    writeMarker();
    setPermission(false, true);
    markLog();
    model().startServices();
    EXPECT_EQ(model().accessibilityWarning(), restartWarning);
    EXPECT_FALSE(model().isRestartingForAccessibility());
    EXPECT_TRUE(launcher.launches.isEmpty());
    EXPECT_EQ(logCount(QStringLiteral("自动重新启动一次")), 0);
}

TEST_F(ModelAccessibility, ANewInstanceThatExitsAtOnceGivesTheLockAndServicesBack)
{
    setPermission(false, true);
    // The marker holds back the automatic restart, so the single launch counted below comes from
    // the explicit request.
    writeMarker();
    model().startServices();
    // Taken after the first start, so the one extra start expected below is the recovery.
    const int lanStarts = lan->starts.size();
    launcher.terminated.insert(4242);
    markLog();
    model().restartForAccessibility();
    // A second request while one is under way does nothing.
    model().restartForAccessibility();
    EXPECT_EQ(launcher.launches.size(), 1);
    runPauses(1);
    EXPECT_FALSE(model().isRestartingForAccessibility());
    EXPECT_EQ(model().accessibilityRestartError(), QStringLiteral("未能重新启动，请重试。"));
    EXPECT_EQ(host.lockAcquires, 1);
    EXPECT_TRUE(model().isStarted());
    EXPECT_EQ(lan->starts.size(), lanStarts + 1);
    EXPECT_EQ(permission.refreshStarts, 1);
    EXPECT_EQ(logCount(QStringLiteral("[权限] 重启失败，已恢复当前实例 · 返回 PID 4242")), 1);
}

TEST_F(ModelAccessibility, ALaunchErrorFailsAtOnceAndStoppedServicesStayStopped)
{
    // The launch itself fails here, so no pause is needed before the error shows. The services
    // were never started, and the recovery must not start them.
    launcher.nextLaunch = { -1, QStringLiteral("exec failed") };
    model().restartForAccessibility();
    runPauses(0);
    EXPECT_EQ(model().accessibilityRestartError(), QStringLiteral("未能重新启动，请重试。"));
    EXPECT_FALSE(model().isStarted());
    EXPECT_TRUE(lan->starts.isEmpty());
}

TEST_F(ModelAccessibility, AfterFiftyPausesAnInstanceThatTookTheLockIsKept)
{
    writeMarker();
    model().startServices();
    model().restartForAccessibility();
    // After 49 pauses of 0.1 s the model still waits and has not tried the lock. The fiftieth, at
    // 5 s, ends the wait and makes the one attempt.
    runPauses(49);
    EXPECT_TRUE(model().isRestartingForAccessibility());
    EXPECT_EQ(host.lockAcquires, 0);
    host.lockAvailable = false;
    // This PID differs from the launched 4242, so the test covers an instance other than the one
    // the launcher returned.
    launcher.finishedInstance = 5151;
    markLog();
    runPauses(1);
    EXPECT_EQ(host.lockAcquires, 1);
    EXPECT_EQ(logCount(QStringLiteral("[权限] 已找到完成启动的实例 · PID 5151")), 1);
    EXPECT_TRUE(model().isQuitting());
}

TEST_F(ModelAccessibility, WithoutTheLockAndWithoutAFinishedInstanceTheWindowStays)
{
    model().startServices();
    // The lock becomes unavailable only after the services have started. The launched process has
    // ended too, so the model can neither take its place back nor leave it to a successor: it
    // stays open with its services stopped.
    host.lockAvailable = false;
    launcher.terminated.insert(4242);
    markLog();
    model().restartForAccessibility();
    runPauses(0);
    EXPECT_EQ(model().accessibilityRestartError(), QStringLiteral("重启尚未完成，请稍后再试。"));
    EXPECT_FALSE(model().isRestartingForAccessibility());
    EXPECT_FALSE(model().isStarted());
    EXPECT_FALSE(model().isQuitting());
    EXPECT_EQ(logCount(QStringLiteral("[权限] 单实例锁尚未交接完成，保留当前窗口")), 1);
}

TEST_F(ModelAccessibility, QuittingDuringTheWaitEndsIt)
{
    model().startServices();
    model().restartForAccessibility();
    runPauses(3);
    model().quitApplication();
    // Sixty more pauses go past the limit of fifty, so a wait that was still alive would have
    // tried the lock. No attempt, and a single termination, show that quitting ended it.
    runPauses(60);
    EXPECT_EQ(host.lockAcquires, 0);
    EXPECT_EQ(host.terminations, 1);
}

TEST_F(ModelAccessibility, PreparationFailuresKeepTheServicesRunning)
{
    model().startServices();
    // The path leads to no file, so the restart fails before the services are stopped, unlike a
    // failed launch, which comes after.
    host.executable = dir.filePath(QStringLiteral("missing/tessory"));
    model().restartForAccessibility();
    EXPECT_EQ(model().accessibilityRestartError(), QStringLiteral("找不到应用，请退出后重新打开Tessory。"));
    EXPECT_TRUE(model().isStarted());

    host.executable = QStringLiteral("/bin/true");
    // The executable is valid again, so the attempt gets as far as the marker. A plain file now
    // stands where the marker's folder was, so the marker cannot be saved, and the model must not
    // launch without it.
    ASSERT_TRUE(QDir(dir.filePath(QStringLiteral("ParluneMac"))).removeRecursively());
    ASSERT_TRUE(TestSupport::writeFile(dir.filePath(QStringLiteral("ParluneMac")), "a file where the folder was"));
    markLog();
    model().restartForAccessibility();
    EXPECT_EQ(model().accessibilityRestartError(), QStringLiteral("未能准备重启，请重试。"));
    EXPECT_EQ(logCount(QStringLiteral("[权限] 无法保存重启标记，保留当前实例 · ")), 1);
    EXPECT_TRUE(model().isStarted());
    EXPECT_FALSE(model().isRestartingForAccessibility());
    EXPECT_TRUE(launcher.launches.isEmpty());
}

} // namespace
