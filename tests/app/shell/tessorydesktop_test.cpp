#include "../update/feedserver.h"
#include "desktopsession.h"
#include "support/testsupport.h"
#include "tessoryharness.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

// The real tessory on a private desktop (Xvfb, openbox, trayer, a session bus of its own): its faces as they are
// drawn, the main window's lifecycle, the tray menu and a second launch. Screenshots stay under the build tree.
namespace {

using WindowId = DesktopSession::WindowId;

const QString title = QStringLiteral("Tessory");

QString configPath()
{
    return qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/ParluneMac/config.json");
}

void writeConfig(bool reviewedSetup, bool acknowledgedReminder = false)
{
    QDir(qEnvironmentVariable("XDG_CONFIG_HOME")).removeRecursively();
    QDir(qEnvironmentVariable("XDG_DATA_HOME")).removeRecursively();
    QDir().mkpath(QFileInfo(configPath()).absolutePath());
    QJsonObject config { { QStringLiteral("serverMode"), QStringLiteral("production") },
        { QStringLiteral("autoStart"), false }, { QStringLiteral("cloudEnabled"), false },
        { QStringLiteral("didAcknowledgeTrayReminder"), acknowledgedReminder },
        { QStringLiteral("hasReviewedLoginStartup"), reviewedSetup } };
    ASSERT_TRUE(TestSupport::writeFile(configPath(), QJsonDocument(config).toJson()));
}

QJsonObject readJson(const QString& path)
{
    return QJsonDocument::fromJson(TestSupport::readFile(path)).object();
}

int count(const QImage& image, const std::function<bool(QColor)>& matches)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            n += matches(image.pixelColor(x, y)) ? 1 : 0;
    }
    return n;
}

// The desktop's notification service: records what is posted, and lets the test click a notification.
class NotificationRecorder : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Posted {
        QString summary, body;
        QStringList actions;
    };
    QList<Posted> posted;

public Q_SLOTS:
    QStringList GetCapabilities() { return { QStringLiteral("actions") }; }
    uint Notify(const QString&, uint, const QString&, const QString& summary, const QString& body,
        const QStringList& actions, const QVariantMap&, int)
    {
        posted.append({ summary, body, actions });
        return uint(posted.size());
    }
};

class TessoryDesktop : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        std::printf("[ artefacts ] screenshots in %s\n", qPrintable(DesktopSession::artefactDirectory()));
    }

    void startDesktop(const DesktopSession::Options& options = {})
    {
        ASSERT_TRUE(desktop.start(options)) << desktop.errorString().toStdString();
        tessory.setEnvironment(desktop.environment());
    }

    void startTessory(const QStringList& extra = {})
    {
        ASSERT_TRUE(tessory.start(QStringList { QStringLiteral("--lan-port"), QString::number(port) } + extra));
        ASSERT_TRUE(tessory.waitForError(QStringLiteral("[权限] 事件发送权限="))) << log();
    }

    // The main window: the first client titled Tessory, once it is on screen.
    WindowId waitForMainWindow()
    {
        WindowId main = 0;
        TestSupport::waitUntil([&] {
            const auto found = desktop.clients(title);
            main = found.isEmpty() ? 0 : found.first();
            return main && desktop.isViewable(main);
        });
        if (!main || !desktop.isViewable(main)) {
            desktop.screenshot(QStringLiteral("main-window-missing"));
            for (WindowId w : desktop.clients())
                std::printf("client 0x%lx viewable=%d transient-for=0x%lx\n", w, int(desktop.isViewable(w)),
                    desktop.transientFor(w));
        }
        return main;
    }

    // Another window standing over the main window: an alert or a sheet.
    WindowId waitForWindowOver(WindowId main)
    {
        WindowId over = 0;
        TestSupport::waitUntil([&] {
            for (WindowId w : desktop.clients()) {
                if (w != main && desktop.transientFor(w) == main && desktop.isViewable(w))
                    over = w;
            }
            return over != 0;
        });
        return over;
    }

    bool trayIconDrawn(const std::function<bool(QColor)>& glyphPixel)
    {
        return TestSupport::waitUntil([&] {
            const QPoint centre = desktop.trayIconCentre();
            return count(desktop.grab(QRect(centre - QPoint(10, 10), QSize(20, 20))), glyphPixel) > 12;
        });
    }

    // Opens the tray menu with a right click and picks an entry with the keyboard. A click that lands while the
    // window manager is still busy with an activation can go unanswered, so it is tried again, as a user would.
    void chooseFromTrayMenu(const QStringList& keys)
    {
        const QPoint centre = desktop.trayIconCentre();
        // The menu opens below the icon, light on the black root window.
        const QRect below(desktop.screenSize().width() - 110, 16, 100, 60);
        const auto menuShown
            = [&] { return count(desktop.grab(below), [](QColor c) { return c.lightness() > 200; }) > 2000; };
        bool opened = false;
        for (int attempt = 0; attempt < 3 && !opened; ++attempt) {
            ASSERT_TRUE(desktop.run(QStringLiteral("xdotool"),
                { QStringLiteral("mousemove"), QString::number(centre.x()), QString::number(centre.y()),
                    QStringLiteral("click"), QStringLiteral("3") }));
            opened = TestSupport::waitUntil(menuShown, 3000);
        }
        if (!opened)
            desktop.screenshot(QStringLiteral("tray-menu-not-open"));
        ASSERT_TRUE(opened);
        ASSERT_TRUE(desktop.run(QStringLiteral("xdotool"), QStringList { QStringLiteral("key") } + keys));
    }

    int launchAgain(const QStringList& extra = {})
    {
        QProcess second;
        second.setProcessEnvironment(desktop.environment());
        second.start(
            TessoryHarness::program(), QStringList { QStringLiteral("--lan-port"), QString::number(port) } + extra);
        if (!second.waitForStarted(10000)
            || !TestSupport::waitUntil([&] { return second.state() == QProcess::NotRunning; }, 15000))
            return -1;
        return second.exitStatus() == QProcess::NormalExit ? second.exitCode() : -1;
    }

    std::string log() const { return tessory.errorText().toStdString(); }

    QTemporaryDir dir;
    DesktopSession desktop;
    TessoryHarness tessory { dir.filePath(QStringLiteral("tessory")) };
    quint16 port = TestSupport::freeTcpPort();
};

TEST_F(TessoryDesktop, PairingCodeWindowLifecycleSecondLaunchAndQuitFromTheTray)
{
    writeConfig(true);
    startDesktop();
    startTessory({ QStringLiteral("--input"), QStringLiteral("stdout") });
    const WindowId main = waitForMainWindow();
    ASSERT_NE(main, 0u) << log();
    EXPECT_TRUE(trayIconDrawn([](QColor c) { return c.lightness() < 90; })) << "no dark glyph on the light tray";

    // The pairing code on screen is the one the log announces, for this port and this desktop.
    ASSERT_TRUE(tessory.waitForError(QStringLiteral("[QR] 已刷新"))) << log();
    TestSupport::waitUntil([] { return false; }, 300);
    desktop.screenshot(QStringLiteral("pairing"));
    const QString payload = DesktopSession::decodeQr(desktop.screenshotPath(QStringLiteral("pairing")));
    const QJsonObject code = QJsonDocument::fromJson(payload.toUtf8()).object();
    EXPECT_EQ(code.value(QStringLiteral("port")).toInt(), port) << payload.toStdString();
    const QString deviceId
        = readJson(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Tessory/defaults.json"))
              .value(QStringLiteral("stableRelayPCDeviceId"))
              .toString();
    EXPECT_FALSE(deviceId.isEmpty());
    EXPECT_EQ(code.value(QStringLiteral("relayDeviceId")).toString(), deviceId) << payload.toStdString();
    const auto bytes = QRegularExpression(QStringLiteral("载荷 (\\d+) 字节")).match(tessory.errorText());
    EXPECT_EQ(QString::number(payload.toUtf8().size()), bytes.captured(1));

    // A text with an id, so that the journal has something to keep across the quit.
    EXPECT_TRUE(runPhone({ QStringLiteral("--port"), QString::number(port), QStringLiteral("--id"),
                             QStringLiteral("DESK-1"), QStringLiteral("send"), QStringLiteral("桌面") })
                    .delivered());

    // Wherever the user put the window, it comes back there.
    ASSERT_TRUE(desktop.run(QStringLiteral("xdotool"),
        { QStringLiteral("windowmove"), QStringLiteral("--sync"), QString::number(main), QStringLiteral("100"),
            QStringLiteral("150") }));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return desktop.geometry(main).topLeft() == QPoint(100, 150); }))
        << desktop.geometry(main).x() << "," << desktop.geometry(main).y();
    const QRect placed = desktop.geometry(main);

    // First close: the reminder, once, even when the close button is clicked again while it is up.
    desktop.requestClose(main);
    const WindowId reminder = waitForWindowOver(main);
    ASSERT_NE(reminder, 0u) << log();
    TestSupport::waitUntil([] { return false; }, 300);
    desktop.screenshot(QStringLiteral("tray-reminder"));
    const QImage reminderImage = desktop.grab(desktop.geometry(reminder));
    EXPECT_GT(count(reminderImage,
                  [](QColor c) { return c.red() > 220 && c.green() > 170 && c.green() < 230 && c.blue() < 80; }),
        60)
        << "the sketch frames the tray icon in yellow";
    desktop.requestClose(main);
    TestSupport::waitUntil([] { return false; }, 500);
    EXPECT_EQ(tessory.errorText().count(QStringLiteral("[TrayReminder] 首次关闭主窗口")), 1) << log();
    EXPECT_EQ(desktop.clients(title).size(), 2);

    ASSERT_TRUE(desktop.run(QStringLiteral("xdotool"),
        { QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(reminder), QStringLiteral("key"),
            QStringLiteral("Return") }));
    ASSERT_TRUE(tessory.waitForError(QStringLiteral("[TrayReminder] 用户已知晓，主窗口已隐藏到系统托盘"))) << log();
    EXPECT_TRUE(TestSupport::waitUntil([&] { return !desktop.isViewable(main); }));
    EXPECT_TRUE(readJson(configPath()).value(QStringLiteral("didAcknowledgeTrayReminder")).toBool());

    // A click on the tray icon brings it back where it was; the next close hides it without a word, and the menu
    // brings it back too.
    const QPoint icon = desktop.trayIconCentre();
    ASSERT_TRUE(desktop.run(QStringLiteral("xdotool"),
        { QStringLiteral("mousemove"), QString::number(icon.x()), QString::number(icon.y()), QStringLiteral("click"),
            QStringLiteral("1") }));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return desktop.isViewable(main); })) << log();
    EXPECT_TRUE(TestSupport::waitUntil([&] { return desktop.geometry(main) == placed; }))
        << desktop.geometry(main).x() << "," << desktop.geometry(main).y();
    desktop.requestClose(main);
    ASSERT_TRUE(tessory.waitForError(QStringLiteral("[TrayReminder] 已确认过提示，关闭动作改为隐藏主窗口"))) << log();
    EXPECT_TRUE(TestSupport::waitUntil([&] { return !desktop.isViewable(main); }));
    chooseFromTrayMenu({ QStringLiteral("Down"), QStringLiteral("Return") });
    ASSERT_TRUE(TestSupport::waitUntil([&] { return desktop.isViewable(main); })) << log();
    EXPECT_EQ(desktop.geometry(main), placed);
    desktop.requestClose(main);
    EXPECT_TRUE(TestSupport::waitUntil([&] { return !desktop.isViewable(main); }));
    EXPECT_EQ(tessory.errorText().count(QStringLiteral("[TrayReminder] 首次关闭主窗口")), 1);

    // A second launch hands over to this instance: its window comes up in front, and the newcomer leaves.
    EXPECT_EQ(launchAgain(), 0);
    EXPECT_TRUE(TestSupport::waitUntil([&] { return desktop.isViewable(main) && desktop.activeWindow() == main; }))
        << log();
    EXPECT_TRUE(tessory.isRunning());

    // Quit from the tray: exit status 0 and the journal still holds the delivered text.
    chooseFromTrayMenu({ QStringLiteral("Up"), QStringLiteral("Return") });
    ASSERT_TRUE(tessory.waitForExit()) << log();
    EXPECT_EQ(tessory.exitCode(), 0);
    const QByteArray journal = TestSupport::readFile(
        qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Tessory/delivery-receipts.json"));
    EXPECT_FALSE(QJsonDocument::fromJson(journal).isNull()) << journal.toStdString();
    EXPECT_TRUE(journal.contains("DESK-1"));
}

// The reminder stands over the main window only: the XEmbed tray's menu still answers, and quitting from it
// does not count as having read the reminder.
TEST_F(TessoryDesktop, WhileTheReminderShowsTheTrayMenuAnswersAndQuittingLeavesItUnread)
{
    writeConfig(true);
    startDesktop();
    startTessory({ QStringLiteral("--input"), QStringLiteral("none") });
    const WindowId main = waitForMainWindow();
    ASSERT_NE(main, 0u) << log();
    desktop.requestClose(main);
    ASSERT_NE(waitForWindowOver(main), 0u) << log();

    chooseFromTrayMenu({ QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Return") });
    EXPECT_TRUE(TestSupport::waitUntil([&] {
        const auto windows = desktop.clients(QStringLiteral("设置"));
        return !windows.isEmpty() && desktop.isViewable(windows.first());
    })) << log();
    desktop.screenshot(QStringLiteral("tray-reminder-and-settings"));

    chooseFromTrayMenu({ QStringLiteral("Up"), QStringLiteral("Return") });
    ASSERT_TRUE(tessory.waitForExit()) << log();
    EXPECT_EQ(tessory.exitCode(), 0);
    EXPECT_TRUE(tessory.errorText().contains(QStringLiteral("[TrayReminder] 退出时提示仍未确认"))) << log();
    EXPECT_FALSE(readJson(configPath()).value(QStringLiteral("didAcknowledgeTrayReminder")).toBool());
}

// A phone nobody allowed: its text waits, the request shows above the code in the window brought forward, and 允许
// (clicked as a user clicks it, once it has been in view a moment) lets the text through with its acknowledgement.
TEST_F(TessoryDesktop, AnUnknownPhoneWaitsAboveTheCodeUntilTheUserAllowsIt)
{
    writeConfig(true, true);
    startDesktop();
    startTessory({ QStringLiteral("--input"), QStringLiteral("stdout") });
    const WindowId main = waitForMainWindow();
    ASSERT_NE(main, 0u) << log();
    ASSERT_TRUE(tessory.waitForError(QStringLiteral("[QR] 已刷新"))) << log();
    // The address line under the code may reach the window manager a moment after the code: give it that moment.
    QRect bare = desktop.geometry(main);
    TestSupport::waitUntil([&] { return desktop.geometry(main).height() != bare.height(); }, 1000);
    bare = desktop.geometry(main);

    QProcess phone;
    phone.setProcessEnvironment(TessoryHarness::environment());
    phone.start(TestSupport::buildPath(QStringLiteral("tools/phone/tessory-phone")),
        { QStringLiteral("--port"), QString::number(port), QStringLiteral("--id"), QStringLiteral("ASK-1"),
            QStringLiteral("--timeout"), QStringLiteral("60"), QStringLiteral("send"), QStringLiteral("陌生人") });
    ASSERT_TRUE(phone.waitForStarted(10000));
    ASSERT_TRUE(tessory.waitForError(QStringLiteral("[信任] 新手机请求输入 · 未知设备 · 局域网 127.0.0.1"))) << log();
    // The window grows by the request; nothing is typed or acknowledged meanwhile.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return desktop.geometry(main).height() > bare.height(); })) << log();
    EXPECT_EQ(desktop.geometry(main).width(), bare.width());
    EXPECT_EQ(desktop.activeWindow(), main);
    TestSupport::waitUntil([] { return false; }, 1200);
    desktop.screenshot(QStringLiteral("phone-request"));
    EXPECT_TRUE(tessory.outputBytes().isEmpty());
    EXPECT_EQ(phone.state(), QProcess::Running);

    // The request is the yellow-tinted panel right under the toolbar; 允许 is its last button, at its bottom right.
    const QRect frame = desktop.geometry(main);
    const QImage window = desktop.grab(frame);
    // A column between the countdown and the panel's right edge, clear of text and buttons.
    const int column = window.width() - 22;
    const QColor tint = window.pixelColor(column, 60);
    EXPECT_GT(tint.red(), tint.blue() + 12) << "no warm tint under the toolbar";
    int bottom = 60;
    while (bottom + 1 < window.height() && window.pixelColor(column, bottom + 1) == tint)
        ++bottom;
    ASSERT_GT(bottom, 100);
    const QPoint allow = frame.topLeft() + QPoint(window.width() - 55, bottom - 18);
    ASSERT_TRUE(desktop.run(QStringLiteral("xdotool"),
        { QStringLiteral("mousemove"), QString::number(allow.x()), QString::number(allow.y()), QStringLiteral("click"),
            QStringLiteral("1") }));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return phone.state() == QProcess::NotRunning; }, 15000)) << log();
    EXPECT_EQ(phone.exitCode(), 0);
    EXPECT_TRUE(phone.readAllStandardOutput().contains("\"status\":\"delivered\""));
    EXPECT_TRUE(tessory.waitForError(QStringLiteral("[信任] 已允许本次连接（手机未报告身份，不记住）"))) << log();
    EXPECT_TRUE(TestSupport::waitUntil([&] { return tessory.outputBytes().contains("陌生人"); })) << log();
    EXPECT_TRUE(TestSupport::waitUntil([&] { return desktop.geometry(main).height() == bare.height(); }))
        << desktop.geometry(main).height() << " high, " << bare.height() << " before the request";
}

TEST_F(TessoryDesktop, StartedAtLoginItWaitsInTheTrayWithoutAWindow)
{
    writeConfig(true);
    startDesktop();
    startTessory({ QStringLiteral("--input"), QStringLiteral("none"), QStringLiteral("--autostart") });
    EXPECT_TRUE(trayIconDrawn([](QColor c) { return c.lightness() < 90; }));
    desktop.screenshot(QStringLiteral("autostart"));
    for (WindowId w : desktop.clients(title))
        EXPECT_FALSE(desktop.isViewable(w));

    // Another login start leaves it be; a start by hand brings the window.
    EXPECT_EQ(launchAgain({ QStringLiteral("--autostart") }), 0);
    TestSupport::waitUntil([] { return false; }, 500);
    for (WindowId w : desktop.clients(title))
        EXPECT_FALSE(desktop.isViewable(w));
    EXPECT_EQ(launchAgain(), 0);
    EXPECT_NE(waitForMainWindow(), 0u) << log();
    EXPECT_EQ(tessory.terminate(), 0);
}

TEST_F(TessoryDesktop, ATrayThatNamesItsColoursGetsTheGlyphInThem)
{
    writeConfig(true);
    DesktopSession::Options dark;
    dark.trayTint = QStringLiteral("0x202020");
    dark.trayForeground = QColor(Qt::white);
    startDesktop(dark);
    startTessory({ QStringLiteral("--input"), QStringLiteral("none"), QStringLiteral("--autostart") });
    EXPECT_TRUE(trayIconDrawn([](QColor c) { return c.lightness() > 200; })) << "no light glyph on the dark tray";
    desktop.screenshot(QStringLiteral("tray-dark-panel"));
    EXPECT_EQ(tessory.terminate(), 0);
}

TEST_F(TessoryDesktop, WithoutATrayClosingMinimisesAndSaysWhere)
{
    writeConfig(true);
    DesktopSession::Options noTray;
    noTray.tray = false;
    startDesktop(noTray);
    startTessory({ QStringLiteral("--input"), QStringLiteral("none") });
    const WindowId main = waitForMainWindow();
    ASSERT_NE(main, 0u) << log();

    desktop.requestClose(main);
    const WindowId reminder = waitForWindowOver(main);
    ASSERT_NE(reminder, 0u) << log();
    TestSupport::waitUntil([] { return false; }, 300);
    desktop.screenshot(QStringLiteral("tray-reminder-without-tray"));
    ASSERT_TRUE(desktop.run(QStringLiteral("xdotool"),
        { QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(reminder), QStringLiteral("key"),
            QStringLiteral("Return") }));
    ASSERT_TRUE(tessory.waitForError(QStringLiteral("[TrayReminder] 用户已知晓，没有系统托盘，主窗口已最小化")))
        << log();
    EXPECT_TRUE(TestSupport::waitUntil([&] { return desktop.isIconic(main); }));

    // Later closes minimise too, and a second launch still finds the window.
    EXPECT_EQ(launchAgain(), 0);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return desktop.isViewable(main); })) << log();
    desktop.requestClose(main);
    ASSERT_TRUE(tessory.waitForError(QStringLiteral("没有系统托盘，关闭动作改为最小化主窗口"))) << log();
    EXPECT_TRUE(TestSupport::waitUntil([&] { return desktop.isIconic(main); }));
    EXPECT_EQ(tessory.terminate(), 0);
}

TEST_F(TessoryDesktop, WithoutXTestTheWindowShowsThePermissionGate)
{
    writeConfig(true);
    DesktopSession::Options noXTest;
    noXTest.xtest = false;
    startDesktop(noXTest);
    startTessory();
    ASSERT_TRUE(tessory.waitForError(QStringLiteral("[权限] 事件发送权限=未授权"))) << log();
    const WindowId main = waitForMainWindow();
    ASSERT_NE(main, 0u) << log();
    TestSupport::waitUntil([] { return false; }, 300);
    desktop.screenshot(QStringLiteral("gate"));
    // Something is drawn, and it is no pairing code.
    const QImage window = desktop.grab(desktop.geometry(main));
    EXPECT_GT(count(window, [](QColor c) { return c.lightness() < 100; }), 200);
    EXPECT_TRUE(DesktopSession::decodeQr(desktop.screenshotPath(QStringLiteral("gate"))).isEmpty());
    EXPECT_EQ(tessory.terminate(), 0);
}

TEST_F(TessoryDesktop, FirstRunSetupSheetStaysUntilReturnCompletesIt)
{
    writeConfig(false);
    startDesktop();
    startTessory({ QStringLiteral("--input"), QStringLiteral("none") });
    const WindowId main = waitForMainWindow();
    ASSERT_NE(main, 0u) << log();
    const WindowId sheet = waitForWindowOver(main);
    ASSERT_NE(sheet, 0u) << log();
    TestSupport::waitUntil([] { return false; }, 300);
    desktop.screenshot(QStringLiteral("setup-sheet"));

    ASSERT_TRUE(desktop.run(QStringLiteral("xdotool"),
        { QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(sheet), QStringLiteral("key"),
            QStringLiteral("Return") }));
    EXPECT_TRUE(TestSupport::waitUntil(
        [&] { return readJson(configPath()).value(QStringLiteral("hasReviewedLoginStartup")).toBool(); }));
    EXPECT_TRUE(TestSupport::waitUntil([&] { return !desktop.isViewable(sheet); }));
    EXPECT_TRUE(desktop.isViewable(main));
    EXPECT_EQ(tessory.terminate(), 0);
}

// An automatic check never puts a window over the pairing code: the first one waits for a phone, and what it found
// comes as a notification, whose click opens the result.
TEST_F(TessoryDesktop, AnAutomaticCheckNotifiesAndTheNotificationOpensTheResult)
{
    writeConfig(true, true);
    FeedServer feed;
    feed.setResponse(FeedServer::ok(
        R"({"version":"99.0.0","notes":"更快的连接","downloadPage":"https://downloads.tessory.app/linux"})"));
    ASSERT_TRUE(
        TestSupport::writeFile(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Tessory/defaults.json"),
            QJsonDocument(QJsonObject { { QStringLiteral("updateFeedURL"), feed.url() } }).toJson()));
    startDesktop();
    QDBusConnection bus = QDBusConnection::connectToBus(desktop.busAddress(), QStringLiteral("notifications"));
    NotificationRecorder notifications;
    ASSERT_TRUE(bus.registerObject(
        QStringLiteral("/org/freedesktop/Notifications"), &notifications, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.Notifications")));
    const auto resultWindows = [&] {
        QList<WindowId> shown;
        for (WindowId w : desktop.clients(QStringLiteral("检查更新"))) {
            if (desktop.isViewable(w))
                shown.append(w);
        }
        return shown;
    };

    startTessory({ QStringLiteral("--input"), QStringLiteral("stdout") });
    ASSERT_NE(waitForMainWindow(), 0u) << log();
    ASSERT_TRUE(tessory.waitForError(QStringLiteral("[QR] 已刷新"))) << log();
    TestSupport::waitUntil([] { return false; }, 1500);
    EXPECT_EQ(feed.requests(), 0) << "the first look waits for a phone";

    // A phone that only says who it is: a text being typed would put the look off for a minute, as typing should.
    EXPECT_EQ(runPhone({ QStringLiteral("--port"), QString::number(port), QStringLiteral("device-info") }).exitCode, 0);
    // Each session is announced too; the update's notification is the one titled so.
    const auto updateNotice = [&] {
        for (qsizetype i = 0; i < notifications.posted.size(); ++i) {
            if (notifications.posted.at(i).summary == QStringLiteral("发现新版本"))
                return i;
        }
        return qsizetype(-1);
    };
    ASSERT_TRUE(TestSupport::waitUntil([&] { return updateNotice() >= 0; })) << log();
    EXPECT_EQ(feed.requests(), 1);
    const NotificationRecorder::Posted& notice = notifications.posted.at(updateNotice());
    EXPECT_EQ(notice.body, QStringLiteral("Tessory 99.0.0 已发布。点击查看。"));
    EXPECT_TRUE(notice.actions.contains(QStringLiteral("default")));
    TestSupport::waitUntil([] { return false; }, 500);
    EXPECT_TRUE(resultWindows().isEmpty()) << "no window opens by itself";

    QDBusMessage click = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("ActionInvoked"));
    click << uint(updateNotice() + 1) << QStringLiteral("default");
    ASSERT_TRUE(bus.send(click));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return resultWindows().size() == 1; })) << log();
    TestSupport::waitUntil([] { return false; }, 300);
    desktop.screenshot(QStringLiteral("update-result"));
    EXPECT_EQ(tessory.terminate(), 0);
    bus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
    QDBusConnection::disconnectFromBus(QStringLiteral("notifications"));
}

} // namespace

#include "tessorydesktop_test.moc"
