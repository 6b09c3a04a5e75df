/*
 * Runs the built program on its own desktop and drives it from outside with simulated clicks, so
 * the settings window is checked as the window system sees it. The configuration files are written
 * first, then the desktop starts, and the program is launched in that desktop's environment. After
 * that, windows are found by title and must be viewable before they are used. At the end the
 * settings window is closed while the program has to keep running.
 */
#include "../../app/shell/desktopsession.h"
#include "../../app/shell/tessoryharness.h"
#include "support/testsupport.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// The real tessory on a private desktop: the main window's gear opens the one settings window.
namespace {

using WindowId = DesktopSession::WindowId;

TEST(SettingsDesktop, GearOpensOneFixedSizeSettingsWindow)
{
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/ParluneMac/config.json");
    QDir().mkpath(QFileInfo(config).absolutePath());
    ASSERT_TRUE(TestSupport::writeFile(config,
        QJsonDocument(QJsonObject { { "serverMode", "production" }, { "autoStart", false }, { "cloudEnabled", false },
                          { "didAcknowledgeTrayReminder", true }, { "hasReviewedLoginStartup", true } })
            .toJson()));
    // The update feed is nowhere reachable, so the test never looks outside the machine.
    ASSERT_TRUE(
        TestSupport::writeFile(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Tessory/defaults.json"),
            R"({"updateFeedURL": "http://127.0.0.1:9/feed.json", "automaticallyCheckForUpdates": false})"));

    DesktopSession desktop;
    ASSERT_TRUE(desktop.start({})) << desktop.errorString().toStdString();
    QTemporaryDir dir;
    TessoryHarness tessory(dir.filePath(QStringLiteral("tessory")));
    tessory.setEnvironment(desktop.environment());
    ASSERT_TRUE(tessory.start({ QStringLiteral("--lan-port"), QString::number(TestSupport::freeTcpPort()),
        QStringLiteral("--input"), QStringLiteral("stdout") }));
    ASSERT_TRUE(tessory.waitForError(QStringLiteral("[QR] 已刷新"))) << tessory.errorText().toStdString();

    WindowId main = 0;
    // Each poll sets main back to 0 when no client has the title, so the wait ends only with a
    // window that is both listed and viewable.
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        const auto found = desktop.clients(QStringLiteral("Tessory"));
        main = found.isEmpty() ? 0 : found.first();
        return main && desktop.isViewable(main);
    }));
    // The gear sits in the top right corner of the pairing face.
    const QRect mainArea = desktop.geometry(main);
    // QRect::right() is left + width - 1. For a window at (0, 0) that is 400 wide, the click lands
    // at x = 399 - 30 = 369 and y = 22.
    const QPoint gear(mainArea.right() - 16 - 14, mainArea.top() + 8 + 14);
    const auto clickGear = [&] {
        return desktop.run(QStringLiteral("xdotool"),
            { QStringLiteral("mousemove"), QString::number(gear.x()), QString::number(gear.y()),
                QStringLiteral("click"), QStringLiteral("1") });
    };
    const auto settingsWindows = [&] {
        QList<WindowId> shown;
        for (WindowId w : desktop.clients(QStringLiteral("设置"))) {
            if (desktop.isViewable(w))
                shown.append(w);
        }
        return shown;
    };

    bool opened = false;
    // Up to three clicks, each given three seconds, and no further click once exactly one settings
    // window is viewable.
    for (int attempt = 0; attempt < 3 && !opened; ++attempt) {
        ASSERT_TRUE(clickGear());
        opened = TestSupport::waitUntil([&] { return settingsWindows().size() == 1; }, 3000);
    }
    // Taken before the assertion, so a failed run leaves a picture too.
    desktop.screenshot(QStringLiteral("settings-window"));
    ASSERT_TRUE(opened) << tessory.errorText().toStdString();
    const WindowId settings = settingsWindows().first();
    EXPECT_EQ(desktop.geometry(settings).size(), QSize(620, 480));

    // A second click brings the same window forward instead of opening another.
    desktop.run(QStringLiteral("xdotool"), { QStringLiteral("windowactivate"), QString::number(main) });
    ASSERT_TRUE(clickGear());
    // The condition is never true, so this is a plain 500 ms pause that gives a second window time
    // to appear.
    TestSupport::waitUntil([] { return false; }, 500);
    EXPECT_EQ(settingsWindows(), QList<WindowId> { settings });

    desktop.requestClose(settings);
    EXPECT_TRUE(TestSupport::waitUntil([&] { return settingsWindows().isEmpty(); }));
    EXPECT_TRUE(tessory.isRunning());
    EXPECT_EQ(tessory.terminate(), 0);
}

} // namespace
