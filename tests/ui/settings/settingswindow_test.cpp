/*
 * Checks the settings window, its pages and the update dialogs inside one process, on top of
 * SettingsFixture. A test usually arranges the configuration or the fakes, opens a page, changes
 * controls found by object name or text, and then saves or cancels. It compares the outcome in the
 * configuration, in the bytes of the file or in the fakes' counters. Closing takes effect when
 * events are drained, so the window must not be touched after that. Fonts, palettes and
 * environment variables belong to the whole process and are put back by the tests that change
 * them.
 */
#include "settingsfixture.h"

#include "app/shell/mainwindowcloseguard.h"
#include "net/relay/relayprocess.h"
#include "platform/xdgautostart.h"
#include "ui/settings/desktopsettings.h"
#include "ui/settings/diagnosticssettingspage.h"
#include "ui/settings/filemanagerreveal.h"
#include "ui/settings/generalsettingspage.h"
#include "ui/settings/permissionsettingspage.h"
#include "ui/settings/settingsstyle.h"
#include "ui/settings/updateresultdialog.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QImage>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTabBar>
#include <QTextBrowser>
#include <QToolButton>

namespace {

// One matching pixel is enough. Each channel may differ by up to 39: for a wanted red of 200, a
// pixel with 161 passes and one with 160 does not. This leaves room for the blended edges of drawn
// text.
bool hasColourNear(const QImage& image, QColor colour)
{
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (qAbs(c.red() - colour.red()) < 40 && qAbs(c.green() - colour.green()) < 40
                && qAbs(c.blue() - colour.blue()) < 40)
                return true;
        }
    }
    return false;
}

class SettingsWindowTest : public SettingsFixture { };

TEST_F(SettingsWindowTest, OneWindowPerProcessWithItsSizeTitleAndPagesInOrder)
{
    SettingsWindow& first = open(SettingsPage::Connection);
    EXPECT_EQ(first.windowTitle(), QStringLiteral("设置"));
    EXPECT_GE(first.width(), 620);
    EXPECT_GE(first.height(), 480);
    // Equal minimum and maximum sizes make the window fixed. The two checks above are lower
    // bounds, since larger fonts may need a larger window.
    EXPECT_EQ(first.minimumSize(), first.maximumSize());
    EXPECT_FALSE(first.windowFlags() & Qt::WindowMinimizeButtonHint);
    auto* picker = first.findChild<QTabBar*>();
    ASSERT_NE(picker, nullptr);
    QStringList titles;
    for (int i = 0; i < picker->count(); ++i)
        titles << picker->tabText(i);
    EXPECT_EQ(titles, (QStringList { "连接", "通用", "权限", "诊断" }));
    EXPECT_EQ(named<QLabel>(&first, "settings-app-version")->text(), QStringLiteral("应用版本 v1.2.3（构建 42）"));

    // Opening again only switches the page; the ticked addresses survive.
    named<QCheckBox>(&first, "settings-address-10.0.0.7")->setChecked(false);
    SettingsWindow& second = open(SettingsPage::Diagnostics);
    // The addresses are compared because a rebuilt window could look the same and still have lost
    // the unticked box.
    EXPECT_EQ(&first, &second);
    EXPECT_EQ(second.page(), SettingsPage::Diagnostics);
    EXPECT_EQ(second.connectionPage()->addressesToKeep(), QStringList { "192.168.1.5" });

    // Closing looks at the permission again, since the user may have changed the desktop meanwhile.
    const int checks = permission.checks;
    EXPECT_FALSE(permissionStatus->isRefreshRunning());
    // The window is gone only after the events are drained, so first and second, which are the
    // same object, must not be used below.
    second.cancel();
    TestSupport::drainEvents();
    EXPECT_EQ(state->window(), nullptr);
    EXPECT_GT(permission.checks, checks);
    EXPECT_TRUE(permissionStatus->isRefreshRunning());
    // Closing started a repeating check, which is stopped here so that it does not run on into the
    // teardown.
    permissionStatus->stopPermissionRefresh();
}

// One row of the page table. The order of use is arrange, then opening the page, then act, then
// the checks on texts and enabled.
struct PageCase {
    const char* name;
    SettingsPage page;
    // Runs before the window exists and once per case, even when a dark picture is taken as well.
    // It may be null when the fixture's defaults are enough.
    std::function<void(SettingsFixture&)> arrange;
    QStringList texts;
    // Controls by text or object name, and whether each is enabled.
    QList<QPair<QString, bool>> enabled;
    // Runs on the open window, and again on the dark one, because that is a new window and starts
    // without the change.
    std::function<void(SettingsWindow&)> act = nullptr;
};

// Setting a role without a group sets it for all groups, so the Disabled colours have to come
// last. Set earlier, they would be overwritten by the general ones.
QPalette darkPalette()
{
    QPalette p;
    p.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2e));
    p.setColor(QPalette::WindowText, QColor(0xe8, 0xe8, 0xea));
    p.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x20));
    p.setColor(QPalette::AlternateBase, QColor(0x33, 0x33, 0x36));
    p.setColor(QPalette::Text, QColor(0xe8, 0xe8, 0xea));
    p.setColor(QPalette::PlaceholderText, QColor(0x8a, 0x8a, 0x90));
    p.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3e));
    p.setColor(QPalette::ButtonText, QColor(0xe8, 0xe8, 0xea));
    p.setColor(QPalette::Highlight, QColor(0x3d, 0x7e, 0xe0));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x80, 0x80, 0x86));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x80, 0x80, 0x86));
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x80, 0x80, 0x86));
    return p;
}

class SettingsPageTest : public SettingsFixture, public ::testing::WithParamInterface<PageCase> { };

TEST_P(SettingsPageTest, ShowsWhatTheStateSays)
{
    const PageCase& c = GetParam();
    // This must come before open(): the model is built there at the latest, and switches such as
    // noNetwork have no effect afterwards.
    if (c.arrange)
        c.arrange(*this);
    SettingsWindow& window = open(c.page);
    if (c.act)
        c.act(window);
    auto* stack = window.findChild<QStackedWidget*>();
    QWidget* page = stack->currentWidget();
    // Only the current page is read, so a text that stands on another page or in the footer does
    // not satisfy a case.
    const QStringList texts = visibleTexts(page);
    // The texts are joined by line breaks and searched for parts, so 当前版本 1.2.3 may sit inside a
    // longer label. The order on the page is not checked.
    for (const QString& text : c.texts)
        EXPECT_TRUE(texts.join('\n').contains(text)) << qPrintable(text) << "\nin\n" << qPrintable(texts.join('\n'));
    for (const auto& [control, enabled] : c.enabled) {
        // The object name is tried first and the exact button text second, so a table row can use
        // either. A control that is found by neither fails the test here, before it is
        // dereferenced.
        QWidget* w = page->findChild<QWidget*>(control);
        if (!w)
            w = withText<QAbstractButton>(page, control);
        ASSERT_NE(w, nullptr) << qPrintable(control);
        EXPECT_EQ(w->isEnabled(), enabled) << qPrintable(control);
    }
    const QImage shot = window.grab().toImage();
    // The picture is measured in device pixels: a window of 620 × 480 at a ratio of 2 gives 1240 ×
    // 960.
    EXPECT_EQ(shot.size(), window.size() * window.devicePixelRatioF());
    // For a person to look at: every case in the light palette and again in a dark one.
    if (const QString out = qEnvironmentVariable("TESSORY_SETTINGS_SHOTS"); !out.isEmpty()) {
        QDir().mkpath(out);
        shot.save(QDir(out).filePath(QString::fromLatin1(c.name) + QStringLiteral("_light.png")));
        // The light window is destroyed before the palette changes, so open() below builds a new
        // one under the dark palette. From here on the reference named window is dead.
        state.reset();
        const QPalette light = QApplication::palette();
        QApplication::setPalette(darkPalette());
        SettingsWindow& dark = open(c.page);
        if (c.act)
            c.act(dark);
        TestSupport::drainEvents();
        dark.grab().save(QDir(out).filePath(QString::fromLatin1(c.name) + QStringLiteral("_dark.png")));
        // The dark window goes before the light palette returns. The palette belongs to the
        // application, so without the restore the next test would run dark.
        state.reset();
        QApplication::setPalette(light);
    }
}

// The last argument names each test after its case. The framework needs these names to be unique
// and made of letters, digits and underscores, and the same names become the picture files.
INSTANTIATE_TEST_SUITE_P(Settings, SettingsPageTest,
    ::testing::Values(
        PageCase { "connection_two_addresses", SettingsPage::Connection, nullptr,
            { "二维码中的网络地址", "已选 2 个", "192.168.1.5", "eth0", "10.0.0.7", "wlan0", "全选", "取消全选",
                "刷新列表", "手机会依次尝试连接所选地址。", "启用云中继", "通过服务器连接不在同一局域网的设备。",
                "新手机第一次输入前需要你在电脑上允许", "允许输入的手机", "新手机须经允许才能输入",
                "还没有允许过手机。第一次连接的手机会在主窗口请求允许。", "连接详情", "手机",
                "未连接", "云中继未启用" },
            { { "settings-custom-server-url", false }, { "正式服务器", false }, { "全选", true } } },
        PageCase { "connection_phone_trust", SettingsPage::Connection,
            [](SettingsFixture& f) {
                // Two phones are allowed first and the third request is left open, so the page
                // shows the request and the list together. The open one must come last, since
                // allowPending() approves whatever request is pending.
                f.allowLanPhone(1, "192.168.1.20", PhoneIdentity { "Pixel", "Google", "Pixel 8" });
                f.allowRelayPhone("phone-abc", "Mi 13");
                f.requestFromLan(2, "192.168.1.30", std::nullopt);
            },
            { "新手机请求输入", "未知设备", "局域网 192.168.1.30", "这台手机没有报告身份：允许只对本次连接有效", "拒绝",
                "允许", "Pixel (Pixel 8 · Google)", "Mi 13", "云中继 · 手机 ID phone-abc", "移除" },
            { { "phone-request-reject", true }, { "phone-request-approve", false } } },
        PageCase { "connection_approval_off", SettingsPage::Connection,
            [](SettingsFixture& f) { f.config->setRequirePhoneApproval(false); }, { PhoneTrust::approvalOffWarning() },
            {} },
        PageCase { "connection_relay_on", SettingsPage::Connection,
            [](SettingsFixture& f) { f.config->setCloudEnabled(true); }, { "启用云中继" },
            { { "settings-custom-server-url", true }, { "正式服务器", true } } },
        PageCase { "connection_no_network_keeps_selection", SettingsPage::Connection,
            [](SettingsFixture& f) {
                // The earlier choice is stored and the network switched off before f.model() is
                // called, because the interfaces are added when the model is built.
                f.config->setSelectedIPs(QStringList { "192.168.1.5" });
                f.noNetwork = true;
                f.model().startServices();
            },
            { "已保留 1 个", "当前没有网络地址，原有选择会保留。" }, {} },
        PageCase { "connection_no_network", SettingsPage::Connection, [](SettingsFixture& f) { f.noNetwork = true; },
            { "已选 0 个", "暂无网络地址，联网后请刷新列表。" }, {} },
        PageCase { "general_before_setup", SettingsPage::General, nullptr,
            { "登录时重新打开", "登录电脑后自动启动Tessory。", "自动检查更新", "发现新版时提醒，由你决定是否安装。",
                "下次关闭主窗口时提醒我", "提示应用仍会在系统托盘运行。",
                "通过系统托盘图标可重新打开窗口，或退出应用。", "当前版本 1.2.3", "检查更新…" },
            { { "settings-check-updates", false } } },
        PageCase { "general_after_setup", SettingsPage::General,
            [](SettingsFixture& f) {
                // The case before this one makes neither call and expects the same button to be
                // disabled.
                f.config->setAutoStartReviewed(true);
                f.updater->start();
            },
            {}, { { "settings-check-updates", true } } },
        PageCase { "permissions_granted", SettingsPage::Permissions,
            [](SettingsFixture& f) {
                // The refresh gives its answer later, so the case waits for it.
                // permissions_missing leaves the refresh out and expects 未允许.
                f.permissionStatus->refreshPermissionStatus();
                TestSupport::waitUntil([&] { return f.permissionStatus->canPostEvents(); });
            },
            { "模拟键盘输入", "已允许", "重新检测", "XTEST", "权限诊断" }, {} },
        PageCase { "permissions_missing", SettingsPage::Permissions, nullptr, { "未允许" }, {} },
        PageCase { "permissions_diagnostics", SettingsPage::Permissions, nullptr,
            { "当前应用", "Tessory", "程序路径", "显示", "XTEST", "不可用", "会话类型",
                "PostEventAccess=", "复制诊断信息" },
            {},
            [](SettingsWindow& w) {
                // The details are folded until this button is checked, and visibleTexts() skips
                // hidden widgets, so without this step the texts would not be found.
                SettingsFixture::withText<QToolButton>(w.permissionPage(), QStringLiteral("权限诊断"))
                    ->setChecked(true);
            } },
        PageCase { "diagnostics_empty", SettingsPage::Diagnostics, nullptr,
            { "日志", "本次运行暂无日志，可复制此前保存的记录。", "复制时包含本次与此前保存在本机的日志。",
                "打开日志目录", "复制日志" },
            {} },
        PageCase { "diagnostics_receipts_broken", SettingsPage::Diagnostics,
            [](SettingsFixture& f) {
                // Called only to build the model, since f.delivery is null before that. The
                // problem is then set and announced in the way a failing journal would do it.
                f.model();
                f.delivery->problem = TextDelivery::JournalProblem {
                    QStringLiteral("/home/u/.local/share/Tessory/delivery-receipts.json"), QStringLiteral("文件已损坏")
                };
                f.delivery->onProblemChanged();
            },
            { "送达记录", "送达记录不可用（文件已损坏）" }, { { "settings-reset-receipts", true } } },
        PageCase { "diagnostics_receipts_unwritable", SettingsPage::Diagnostics,
            [](SettingsFixture& f) {
                // Here the last field of the problem is false, and the reset button is expected to
                // be disabled. The case above leaves that field at its default and expects it
                // enabled.
                f.model();
                f.delivery->problem = TextDelivery::JournalProblem {
                    QStringLiteral("/home/u/.local/share/Tessory/delivery-receipts.log"),
                    QStringLiteral("无法写入：No space left on device"), false
                };
                f.delivery->onProblemChanged();
            },
            { "送达记录", "送达记录暂时无法写入（无法写入：No space left on device）", "能写入后自动恢复" },
            { { "settings-reset-receipts", false } } },
        PageCase { "diagnostics_healthy_receipts", SettingsPage::Diagnostics, nullptr, { "送达记录正常。" },
            { { "settings-reset-receipts", false } } },
        PageCase { "diagnostics_with_log", SettingsPage::Diagnostics,
            [](SettingsFixture& f) { f.log->append(QStringLiteral("[App] 启动")); }, { "复制日志" }, {} }),
    [](const auto& info) { return std::string(info.param.name); });

// The default fonts of Debian's desktops (where a family is missing, fontconfig's wider stand-in), in both palettes:
// every page fits without scrolling, the footer's two lines stay apart, and the window stays on the screen. Run
// again at 2× on a 1600 × 1000 screen (test_settings_window_2x).
TEST_F(SettingsWindowTest, FitsEveryPageWithoutScrollBarsInTheDesktopsDefaultFonts)
{
    // Four fonts in two palettes give eight rounds, each with a newly built window. The first
    // entry takes the font the application has at this point, so it must be read before the loop
    // changes it.
    const struct {
        const char* desktop;
        QFont font;
    } fonts[] = {
        { "Qt without a desktop", QApplication::font() },
        { "GNOME", QFont(QStringLiteral("Cantarell"), 11) },
        { "KDE", QFont(QStringLiteral("Noto Sans"), 10) },
        { "Xfce", QFont(QStringLiteral("Sans"), 10) },
    };
    const QFont original = QApplication::font();
    const QPalette light = QApplication::palette();
    model().startServices();
    for (const auto& f : fonts) {
        for (const bool dark : { false, true }) {
            SCOPED_TRACE(std::string(f.desktop) + (dark ? " dark" : " light"));
            // The font and the palette are set before the window is built, so that its size is
            // worked out with them from the start.
            QApplication::setFont(f.font);
            QApplication::setPalette(dark ? darkPalette() : light);
            // Without the reset, open() would reuse the state and might go on with the window made
            // for the previous font.
            state.reset();
            SettingsWindow& window = open(SettingsPage::Connection);
            withText<QCheckBox>(&window, QStringLiteral("启用云中继"))->setChecked(true);
            // Unfolded, the diagnostics make the window grow where the screen has room; at 2× on 1600 × 1000 they
            // scroll.
            if (window.devicePixelRatioF() == 1)
                withText<QToolButton>(window.permissionPage(), QStringLiteral("权限诊断"))->setChecked(true);
            TestSupport::drainEvents();
            const QRect available = window.screen()->availableGeometry();
            // The frame's geometry includes the title bar and borders, so the decorated window has
            // to fit, not just its content.
            EXPECT_LE(window.frameGeometry().height(), available.height());
            EXPECT_LE(window.frameGeometry().width(), available.width());
            for (SettingsPage page : allSettingsPages) {
                window.showPage(page);
                TestSupport::drainEvents();
                // Relies on each page of the stack being a scroll area itself. A page of another
                // kind stops the test here instead of crashing on the next line.
                auto* scroll = qobject_cast<QScrollArea*>(window.findChild<QStackedWidget*>()->currentWidget());
                ASSERT_NE(scroll, nullptr);
                EXPECT_FALSE(scroll->verticalScrollBar()->isVisible())
                    << qPrintable(settingsPageRawValue(page)) << ": " << scroll->viewport()->height() << " high, "
                    << window.neededPageHeight() << " needed";
                // Comparing the heights as well catches content that is cut off while the scroll
                // bar stays hidden.
                EXPECT_GE(scroll->viewport()->height(), scroll->widget()->minimumSizeHint().height());
            }
            const QLabel* version = named<QLabel>(&window, "settings-app-version");
            const QLabel* note = named<QLabel>(&window, "settings-save-note");
            // Both rectangles are in the coordinates of the parent widget, so the comparison is
            // meaningful only while the two labels share one.
            EXPECT_FALSE(version->geometry().intersects(note->geometry()));
            // A label narrower than its size hint would cut off the version text.
            EXPECT_GE(version->width(), version->sizeHint().width());
            if (const QString out = qEnvironmentVariable("TESSORY_SETTINGS_SHOTS"); !out.isEmpty()) {
                QDir().mkpath(out);
                for (SettingsPage page : allSettingsPages) {
                    window.showPage(page);
                    TestSupport::drainEvents();
                    // The first arg() call fills %1 to %3 and the second the remaining %4. Of the
                    // font's name only the first word is used, so Qt without a desktop in dark at
                    // a ratio of 1 gives a name starting with fit_Qt_dark_ and ending with
                    // _x1.png.
                    window.grab().save(QDir(out).filePath(
                        QStringLiteral("fit_%1_%2_%3_x%4.png")
                            .arg(QString::fromLatin1(f.desktop).section(u' ', 0, 0),
                                dark ? QStringLiteral("dark") : QStringLiteral("light"), settingsPageRawValue(page))
                            .arg(window.devicePixelRatioF())));
                }
            }
        }
    }
    // The last window is dropped before the font and the palette go back, so it is not laid out
    // once more for nothing.
    state.reset();
    QApplication::setFont(original);
    QApplication::setPalette(light);
    model().stopServices();
}

TEST_F(SettingsWindowTest, StatusTextsCarryTheirColours)
{
    SettingsWindow& window = open();
    QLabel* phone = named<QLabel>(&window, "settings-phone-status");
    EXPECT_EQ(phone->text(), QStringLiteral("未连接"));
    // The expected colour is worked out from the label's own palette, so the check holds for
    // whichever palette is in use.
    EXPECT_TRUE(hasColourNear(
        phone->grab().toImage(), SettingsStyle::statusColor(MainViewModel::StatusColor::Red, phone->palette())));
    // A phone on the LAN turns it green while the window is open.
    model().startServices();
    TestSupport::drainEvents();
}

TEST_F(SettingsWindowTest, SavingWithoutAnAddressAlertsAndSavesNothing)
{
    // Writes a known value first, so the file has its content before the bytes are taken. They are
    // compared again at the end.
    config->setCloudEnabled(false);
    const QByteArray before = TestSupport::readFile(configPath());
    SettingsWindow& window = open();
    withText<QPushButton>(&window, QStringLiteral("取消全选"))->click();
    named<QCheckBox>(&window, "settings-address-10.0.0.7")->setChecked(false);
    // A second, valid change in the same window: if saving stopped halfway, the relay switch would
    // already be in the configuration.
    withText<QCheckBox>(&window, QStringLiteral("启用云中继"))->setChecked(true);
    withText<QPushButton>(&window, QStringLiteral("保存"))->click();
    TestSupport::drainEvents();

    // Fatal, because the lines below use the alert. The alert may exist without being shown, which
    // is why its visibility is checked separately.
    ASSERT_NE(window.noAddressAlert(), nullptr);
    EXPECT_TRUE(window.noAddressAlert()->isVisible());
    EXPECT_EQ(window.noAddressAlert()->windowTitle(), QStringLiteral("请选择网络地址"));
    EXPECT_EQ(
        window.noAddressAlert()->text(), QStringLiteral("请至少选择一个 IP 地址，让手机能够通过二维码连接此电脑。"));
    ASSERT_EQ(window.noAddressAlert()->buttons().size(), 1);
    EXPECT_EQ(window.noAddressAlert()->buttons().first()->text(), QStringLiteral("好"));
    EXPECT_EQ(state->window(), &window);
    EXPECT_EQ(TestSupport::readFile(configPath()), before);
    EXPECT_FALSE(config->cloudEnabled());
}

TEST_F(SettingsWindowTest, SavingWithoutAnyNetworkKeepsTheEarlierChoice)
{
    // The choice is stored before the model is built, and there is no interface to tick. An empty
    // selection is therefore no mistake of the user here, and saving must go through without the
    // alert.
    config->setSelectedIPs(QStringList { "192.168.1.5" });
    noNetwork = true;
    model().startServices();
    SettingsWindow& window = open();
    window.save();
    // Read before the events are drained. Afterwards the window is closed and the reference must
    // not be used.
    EXPECT_FALSE(window.noAddressAlert()->isVisible());
    TestSupport::drainEvents();
    EXPECT_EQ(state->window(), nullptr);
    EXPECT_EQ(config->selectedIPs(), QStringList { "192.168.1.5" });
    model().stopServices();
}

TEST_F(SettingsWindowTest, CancelLeavesTheConfigurationUntouched)
{
    config->setCloudEnabled(false);
    const QByteArray before = TestSupport::readFile(configPath());
    model().startServices();
    // Four controls are changed, on the relay as well as on the addresses, so that one leaking
    // through would show in the checks below.
    SettingsWindow& window = open();
    withText<QCheckBox>(&window, QStringLiteral("启用云中继"))->setChecked(true);
    withText<QRadioButton>(&window, QStringLiteral("本机服务器（ws://127.0.0.1:3000）"))->setChecked(true);
    named<QLineEdit>(&window, "settings-custom-server-url")->setText(QStringLiteral("wss://relay.example.com"));
    named<QCheckBox>(&window, "settings-address-10.0.0.7")->setChecked(false);
    window.cancel();
    TestSupport::drainEvents();

    EXPECT_EQ(TestSupport::readFile(configPath()), before);
    // The relay was off when the services started, so the list is empty only if cancelling did not
    // start it either.
    EXPECT_TRUE(relay->starts.isEmpty());
    EXPECT_EQ(model().cloudStatusText(), QStringLiteral("云中继未启用"));
    EXPECT_EQ(model().chosenAddressSet(), (QSet<QString> { "192.168.1.5", "10.0.0.7" }));
}

TEST_F(SettingsWindowTest, CustomRelayAddressIsCheckedBeforeAnythingIsSaved)
{
    struct Case {
        const char* text;
        bool accepted;
    };
    for (const Case& c : { Case { "", true }, Case { "wss://relay.example.com", true },
             Case { " ws://127.0.0.1:3000 ", true }, Case { "WSS://relay.example.com/x", true },
             Case { "https://relay.example.com", true }, Case { "http://127.0.0.1:3000", true },
             Case { "ftp://relay.example.com", false }, Case { "https://", false }, Case { "ws://", false },
             Case { "relay.example.com", false }, Case { "ws:///path", false } })
        EXPECT_EQ(!ConnectionSettingsPage::customServerURLError(QString::fromLatin1(c.text)), c.accepted) << c.text;

    config->setCloudEnabled(false);
    const QByteArray before = TestSupport::readFile(configPath());
    // Opened on another page on purpose, so the check below shows that the refused save brought
    // the user to the page with the error.
    SettingsWindow& window = open(SettingsPage::General);
    withText<QCheckBox>(&window, QStringLiteral("启用云中继"))->setChecked(true);
    named<QLineEdit>(&window, "settings-custom-server-url")->setText(QStringLiteral("ftp://relay.example.com"));
    window.save();
    TestSupport::drainEvents();
    EXPECT_EQ(state->window(), &window);
    EXPECT_EQ(window.page(), SettingsPage::Connection);
    EXPECT_TRUE(named<QLabel>(&window, "settings-custom-server-url-error")->isVisible());
    EXPECT_EQ(TestSupport::readFile(configPath()), before);
}

TEST_F(SettingsWindowTest, RelaySwitchedOnAndSavedConnectsToTheRelay)
{
    RelayProcess relayServer;
    ASSERT_TRUE(relayServer.start()) << relayServer.errorOutput().constData();
    // Must be set before model() is first called, since the factory looks at it when the relay is
    // made. The member relay stays null in this test.
    realRelay = true;
    config->setAutoStartReviewed(true);
    model().startServices();
    // Given as a web address, stored as written, reached as a WebSocket.
    ASSERT_TRUE(relayServer.url().startsWith(QStringLiteral("ws://")));
    const QString web = QStringLiteral("http://") + relayServer.url().mid(5);
    SettingsWindow& window = open();
    withText<QCheckBox>(&window, QStringLiteral("启用云中继"))->setChecked(true);
    named<QLineEdit>(&window, "settings-custom-server-url")->setText(web);
    named<QCheckBox>(&window, "settings-address-10.0.0.7")->setChecked(false);
    window.save();

    // The connection is made over a real socket and so takes time after save() returns. The status
    // text is the sign that it is up.
    EXPECT_TRUE(TestSupport::waitUntil([&] { return model().cloudStatusText() == QStringLiteral("中继服务器已连接"); }))
        << qPrintable(model().cloudStatusText());
    EXPECT_EQ(state->window(), nullptr);
    EXPECT_TRUE(config->cloudEnabled());
    // The address is kept with its web scheme. The change to a WebSocket address happens only for
    // connecting.
    EXPECT_EQ(config->customServerURL(), web);
    EXPECT_EQ(config->selectedIPs(), QStringList { "192.168.1.5" });

    // The settings survive a restart: a fresh configuration reads them back from the file.
    AppConfig reread(configPath(), dir.filePath(QStringLiteral("defaults.json")));
    // With a custom address stored, serverURL() gives that address and not the one of the chosen
    // server mode.
    EXPECT_EQ(reread.serverURL(), web);
    EXPECT_TRUE(reread.cloudEnabled());
    model().stopServices();
}

TEST_F(SettingsWindowTest, SwitchingTheRelayModeRestartsTheRelay)
{
    config->setCloudEnabled(true);
    model().startServices();
    // Starting the services may already have called stop(), so later counts are compared with this
    // number and not with zero.
    const int stops = relay->stops;
    SettingsWindow& window = open();
    withText<QRadioButton>(&window, QStringLiteral("本机服务器（ws://127.0.0.1:3000）"))->setChecked(true);
    window.save();
    EXPECT_EQ(config->serverMode(), ServerMode::Local);
    EXPECT_EQ(relay->stops, stops + 1);
    // One start came from startServices() and one from the save.
    EXPECT_EQ(relay->starts.size(), 2);

    // Saved again without a change of address: the connection is left alone.
    open().save();
    // The count is still one above the baseline, so the second save did not stop the relay.
    EXPECT_EQ(relay->stops, stops + 1);
}

// One rule for the whole window: every setting waits for 保存, and 取消 leaves everything as it was.
TEST_F(SettingsWindowTest, EverySettingWaitsForSaveAndCancelUndoesIt)
{
    // One row per setting: change works the control in the window, and read fetches the value from
    // where it finally takes effect, be it the configuration, the model or the login item.
    struct Control {
        const char* name;
        SettingsPage page;
        std::function<void(SettingsWindow&)> change;
        std::function<QVariant(SettingsFixture&)> read;
    };
    const Control controls[] = {
        { "启用云中继", SettingsPage::Connection,
            [](SettingsWindow& w) { withText<QCheckBox>(&w, QStringLiteral("启用云中继"))->setChecked(true); },
            [](SettingsFixture& f) { return QVariant(f.config->cloudEnabled()); } },
        { "本机服务器", SettingsPage::Connection,
            [](SettingsWindow& w) {
                withText<QRadioButton>(&w, QStringLiteral("本机服务器（ws://127.0.0.1:3000）"))->setChecked(true);
            },
            [](SettingsFixture& f) { return QVariant(int(f.config->serverMode())); } },
        { "自定义地址", SettingsPage::Connection,
            [](SettingsWindow& w) {
                named<QLineEdit>(&w, "settings-custom-server-url")->setText(QStringLiteral("https://relay.example"));
            },
            [](SettingsFixture& f) { return QVariant(f.config->customServerURL().value_or(QString())); } },
        { "一个地址", SettingsPage::Connection,
            [](SettingsWindow& w) { named<QCheckBox>(&w, "settings-address-10.0.0.7")->setChecked(false); },
            [](SettingsFixture& f) { return QVariant(f.model().chosenAddressSet().contains("10.0.0.7")); } },
        { "登录时重新打开", SettingsPage::General,
            [](SettingsWindow& w) { named<QCheckBox>(&w, "settings-auto-start")->setChecked(true); },
            [](SettingsFixture& f) { return QVariant(f.loginItem.isEnabled()); } },
        { "自动检查更新", SettingsPage::General,
            [](SettingsWindow& w) { named<QCheckBox>(&w, "settings-automatic-updates")->setChecked(false); },
            [](SettingsFixture& f) { return QVariant(f.config->automaticUpdateChecks()); } },
        { "下次关闭主窗口时提醒我", SettingsPage::General,
            [](SettingsWindow& w) { named<QCheckBox>(&w, "settings-close-reminder")->setChecked(false); },
            [](SettingsFixture& f) { return QVariant(f.config->didAcknowledgeTrayReminder()); } },
        { "粘贴改为逐字输入", SettingsPage::General,
            [](SettingsWindow& w) { named<QCheckBox>(&w, "settings-type-keys")->setChecked(true); },
            [](SettingsFixture& f) { return QVariant(f.config->typeKeys()); } },
    };
    // Ticking the relay box must be a real change, so the relay is switched off before the first
    // row reads its value.
    config->setCloudEnabled(false);
    model().startServices();
    for (const Control& c : controls) {
        SCOPED_TRACE(c.name);
        // Read anew in each round, because what earlier rows saved stays in place for the later
        // ones.
        const QVariant before = c.read(*this);
        const QByteArray file = TestSupport::readFile(configPath());
        const QByteArray defaults = TestSupport::readFile(dir.filePath(QStringLiteral("defaults.json")));

        SettingsWindow& cancelled = open(c.page);
        c.change(cancelled);
        // Checked with the window still open, so a control that writes at once is caught even if
        // cancelling would put the value back.
        EXPECT_EQ(c.read(*this), before);
        cancelled.cancel();
        TestSupport::drainEvents();
        EXPECT_EQ(c.read(*this), before);
        // The bytes are compared too, which also catches a write that the value read above does
        // not reveal. Both the configuration and the defaults file are covered.
        EXPECT_EQ(TestSupport::readFile(configPath()), file);
        EXPECT_EQ(TestSupport::readFile(dir.filePath(QStringLiteral("defaults.json"))), defaults);

        SettingsWindow& saved = open(c.page);
        c.change(saved);
        saved.save();
        TestSupport::drainEvents();
        // A window still open here would mean that the save was refused. Unticking one of the two
        // addresses is accepted, since the other remains.
        EXPECT_EQ(state->window(), nullptr);
        // The counterpart of the cancelled round: the value does change on saving, so the equal
        // values before were not due to a control without effect.
        EXPECT_NE(c.read(*this), before);
    }
    model().stopServices();
}

TEST_F(SettingsWindowTest, TrayReminderSwitchReArmsTheReminder)
{
    // Marked as acknowledged, so the first close below must pass without a reminder.
    config->setDidAcknowledgeTrayReminder(true);
    QWidget mainWindow;
    MainWindowCloseGuard guard(
        &mainWindow, *config, [] { return false; }, [] { return true; });
    mainWindow.show();
    mainWindow.close();
    TestSupport::drainEvents();
    EXPECT_EQ(guard.reminder(), nullptr);

    // Created after the flag was set above, so the count of one belongs to the save alone.
    QSignalSpy changed(config.get(), &AppConfig::trayReminderPreferenceDidChange);
    SettingsWindow& window = open(SettingsPage::General);
    QCheckBox* reminder = named<QCheckBox>(&window, "settings-close-reminder");
    // The switch shows the opposite of the stored flag: acknowledged means that no reminder is
    // due.
    EXPECT_FALSE(reminder->isChecked());
    reminder->setChecked(true);
    window.save();
    EXPECT_FALSE(config->didAcknowledgeTrayReminder());
    EXPECT_EQ(changed.count(), 1);

    // The next close of the main window shows the reminder again.
    mainWindow.show();
    mainWindow.close();
    TestSupport::drainEvents();
    ASSERT_NE(guard.reminder(), nullptr);
    EXPECT_TRUE(guard.reminder()->isVisible());
    // Finishing the reminder sets the flag again, so switching it on in the settings is good for
    // one more reminder.
    guard.reminder()->done(0);
    EXPECT_TRUE(config->didAcknowledgeTrayReminder());
}

TEST_F(SettingsWindowTest, StartAtLoginWritesTheAutostartEntryOrShowsWhyNot)
{
    struct Case {
        const char* name;
        bool blockDirectory;
        bool expectEnabled;
        const char* error;
    };
    // The same steps run with a folder that can be made and with one that cannot. In the first
    // case the entry, the configuration and the closed window agree on success, in the second the
    // window stays open and the configuration stays off.
    for (const Case& c :
        { Case { "writable", false, true, "" }, Case { "blocked", true, false, "登录启动设置未生效：无法创建目录" } }) {
        SCOPED_TRACE(c.name);
        const QString autostart = dir.filePath(QStringLiteral("autostart-") + QString::fromLatin1(c.name));
        // A file where the folder should be cannot be written through, even by root.
        if (c.blockDirectory)
            TestSupport::writeFile(autostart, "x");
        // The entry goes into a folder below the path. In the blocked case autostart-blocked is a
        // file, so the folder sub cannot be created under it.
        XdgAutostart entry(QStringLiteral("/usr/bin/tessory"), autostart + QStringLiteral("/sub"));
        loginItemOverride = &entry;
        config->setAutoStartReviewed(false);
        // The context is read when the state is made, so the old state must go before this round's
        // entry can take effect.
        state.reset();
        SettingsWindow& window = open(SettingsPage::General);
        QCheckBox* box = named<QCheckBox>(&window, "settings-auto-start");
        EXPECT_FALSE(box->isChecked());
        box->setChecked(true);
        // Ticking the box alone must not write the entry. That happens on saving.
        EXPECT_FALSE(entry.isEnabled());
        window.save();
        TestSupport::drainEvents();
        EXPECT_EQ(entry.isEnabled(), c.expectEnabled);
        // The configuration follows what the desktop accepted, not what the user ticked.
        EXPECT_EQ(config->autoStart(), c.expectEnabled);
        // Saved, the window is gone; refused, it stays with the reason, the switch as the desktop has it.
        ASSERT_EQ(state->window() == nullptr, c.expectEnabled);
        if (c.expectEnabled)
            continue;
        // The box was ticked above and is expected to be back off after the refusal.
        EXPECT_FALSE(box->isChecked());
        QLabel* error = named<QLabel>(&window, "settings-login-item-error");
        // Only the beginning is compared, so whatever detail follows the reason is left open.
        EXPECT_TRUE(error->text().startsWith(QString::fromUtf8(c.error))) << qPrintable(error->text());
        EXPECT_TRUE(error->isVisibleTo(&window));
        window.cancel();
        state.reset();
    }
}

TEST_F(SettingsWindowTest, CopyLogsPutsThePreviousAndTheCurrentLogOnTheClipboard)
{
    // Stands in for the log of an earlier run, so both sections of the copied text have content.
    TestSupport::writeFile(log->previousLogFilePath(), "[2026-01-01T00:00:00Z] earlier run\n");
    log->append(QStringLiteral("this run"));
    SettingsWindow& window = open(SettingsPage::Diagnostics);
    // The preview follows the log while the window is open.
    log->append(QStringLiteral("later"));
    const QString shown = named<QPlainTextEdit>(&window, "settings-log-preview")->toPlainText();
    EXPECT_EQ(shown, log->text());
    // The bracket belongs to the time stamp in front of the message, so the search finds the start
    // of a log entry. The later entry must come second.
    EXPECT_LT(shown.indexOf(QStringLiteral("] this run")), shown.indexOf(QStringLiteral("] later")));
    named<QPushButton>(&window, "settings-copy-logs")->click();

    // xclip asks this process for the selection, so the event loop must keep running while it reads.
    QProcess xclip;
    xclip.start(QStringLiteral("xclip"), { "-selection", "clipboard", "-o" });
    // While xclip starts and runs, its state is not NotRunning, so the wait really lasts until it
    // ends. If it cannot be started the wait ends too, the output is empty and the checks below
    // fail.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return xclip.state() == QProcess::NotRunning; }));
    const QString pasted = QString::fromUtf8(xclip.readAllStandardOutput());
    const qsizetype previous
        = pasted.indexOf(QStringLiteral("--- connection.log.previous ---\n[2026-01-01T00:00:00Z] earlier run"));
    // This header cannot match the one of the previous log, where .previous follows connection.log
    // directly.
    const qsizetype current = pasted.indexOf(QStringLiteral("--- connection.log ---\n"));
    EXPECT_GE(previous, 0) << qPrintable(pasted);
    EXPECT_GT(current, previous);
    // Searched from the current log's header onwards, so the entry has to be in the right section.
    EXPECT_TRUE(pasted.mid(current).contains(QStringLiteral("] this run"))) << qPrintable(pasted);
}

TEST_F(SettingsWindowTest, ABrokenReceiptsJournalIsShownAndCanBeReset)
{
    struct Case {
        const char* name;
        bool broken;
        bool resetFails;
        bool enabledBefore;
        const char* statusAfter;
    };
    // The order of the rows matters. A row without a problem does not clear one left by an earlier
    // row, so working would fail if it came after reset_fails.
    for (const Case& c : { Case { "working", false, false, false, "送达记录正常。" },
             Case { "reset", true, false, true, "送达记录正常。" },
             Case { "reset_fails", true, true, true, "送达记录不可用（损坏）" } }) {
        SCOPED_TRACE(c.name);
        // Called to make sure the model exists, since delivery is null until then. Later rounds
        // reuse the same model and delivery.
        model();
        if (c.broken)
            delivery->problem
                = TextDelivery::JournalProblem { QStringLiteral("/x/delivery-receipts.json"), QStringLiteral("损坏") };
        delivery->resetFails = c.resetFails;
        // The fake does not notice the changed field by itself, so the listener is called by hand.
        delivery->onProblemChanged();
        SettingsWindow& window = open(SettingsPage::Diagnostics);
        QLabel* status = named<QLabel>(&window, "settings-receipts-status");
        QPushButton* reset = named<QPushButton>(&window, "settings-reset-receipts");
        EXPECT_EQ(reset->isEnabled(), c.enabledBefore);
        EXPECT_EQ(status->text().startsWith(QStringLiteral("送达记录不可用")), c.broken) << qPrintable(status->text());
        // In the working row the button is disabled and click() does nothing, so the status stays
        // as it was.
        reset->click();
        EXPECT_TRUE(status->text().startsWith(QString::fromUtf8(c.statusAfter))) << qPrintable(status->text());
        // The button is still usable only after a failed reset, so that the user can try again.
        EXPECT_EQ(reset->isEnabled(), c.resetFails);
        window.cancel();
        state.reset();
    }
}

TEST_F(SettingsWindowTest, OpenLogDirectoryFallsBackToXdgOpenOfTheFolderWithoutAFileManager)
{
    SettingsWindow& window = open(SettingsPage::Diagnostics);
    QStringList launched;
    // Replaces the launcher, so no program is started. It records the program with its arguments
    // and returns true as if the start had worked.
    window.diagnosticsPage()->reveal().setLauncher([&](const QString& program, const QStringList& arguments) {
        launched = QStringList { program } + arguments;
        return true;
    });
    QSignalSpy finished(&window.diagnosticsPage()->reveal(), &FileManagerReveal::finished);
    named<QPushButton>(&window, "settings-open-log-directory")->click();
    // The reveal reports through a signal, possibly after trying a file manager first, so the
    // result is awaited and not read directly after the click.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return finished.count() == 1; }));
    EXPECT_EQ(finished.first().first().toString(), QStringLiteral("xdg-open"));
    // The folder is passed as a fully encoded file URL. A space in the path, for example, would
    // arrive as %20.
    EXPECT_EQ(
        launched, (QStringList { "xdg-open", QUrl::fromLocalFile(log->logDirectory()).toString(QUrl::FullyEncoded) }));
}

} // namespace

namespace {

class SettingsUpdateTest : public SettingsFixture { };

QList<UpdateResultDialog*> resultDialogs()
{
    QList<UpdateResultDialog*> dialogs;
    // The dialogs are not reachable from the fixture, so they are looked for among the top-level
    // widgets. Hidden ones are skipped, since a closed dialog may exist for a while longer.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* d = qobject_cast<UpdateResultDialog*>(w); d && d->isVisible())
            dialogs.append(d);
    }
    return dialogs;
}

TEST_F(SettingsUpdateTest, TrayCheckEntryFollowsTheUpdaterAndResultsShowAsDialogs)
{
    DesktopSettings desktop(context());
    QAction check(QStringLiteral("检查更新…"));
    desktop.attachCheckForUpdatesAction(&check);
    // The updater has not been started yet, so the entry is disabled, and triggering it must not
    // bring up a dialog.
    EXPECT_FALSE(check.isEnabled());
    check.trigger();
    TestSupport::drainEvents();
    EXPECT_TRUE(resultDialogs().isEmpty());

    config->setAutoStartReviewed(false);
    // With automatic checks off, the dialog counted below can be put down to the trigger.
    updater->setAutomaticChecks(false);
    updater->start();
    EXPECT_TRUE(check.isEnabled());

    // The model is busy until the permission is known to be granted: the check is refused, and the user is told.
    ASSERT_TRUE(model().isBusy());
    updater->setInputIsBusy([this] { return model().isBusy(); });
    check.trigger();
    TestSupport::drainEvents();
    const QList<UpdateResultDialog*> dialogs = resultDialogs();
    // Exactly one dialog is expected. It is fatal because the next line takes the first element.
    ASSERT_EQ(dialogs.size(), 1);
    EXPECT_EQ(dialogs.first()->findChild<QLabel*>(QStringLiteral("update-result-detail"))->text(),
        QStringLiteral("正在输入或设置，请完成后再检查更新。"));
    dialogs.first()->close();
    TestSupport::drainEvents();
}

TEST_F(SettingsUpdateTest, ResultDialogSaysWhatWasFound)
{
    UpdateFeed feed;
    feed.version = QStringLiteral("2.0.0");
    feed.notes = QStringLiteral("<b>新功能</b>");
    feed.downloadPage = QUrl(QStringLiteral("https://downloads.tessory.app:8443/linux"));
    // A software centre is what handles appstream: links in the desktop's associations.
    const QString withCentre = dir.filePath(QStringLiteral("with-centre"));
    TestSupport::writeFile(withCentre + QStringLiteral("/applications/mimeinfo.cache"),
        "[MIME Cache]\nx-scheme-handler/appstream=org.gnome.Software.desktop;\n");
    const QString withoutCentre = dir.filePath(QStringLiteral("without-centre"));
    // This folder names the same handler, but under the removed associations. Looking for the
    // scheme anywhere in the file would wrongly report a software centre.
    TestSupport::writeFile(withoutCentre + QStringLiteral("/applications/mimeapps.list"),
        "[Removed Associations]\nx-scheme-handler/appstream=org.gnome.Software.desktop;\n");
    // The variables belong to the whole process, so both values are kept here and put back at the
    // end.
    const QByteArray dataDirs = qgetenv("XDG_DATA_DIRS");
    const QByteArray configDirs = qgetenv("XDG_CONFIG_DIRS");
    qputenv("XDG_CONFIG_DIRS", withoutCentre.toUtf8());

    using Kind = UpdateCheckResult::Kind;
    using Source = UpdateCheckResult::Source;
    // One row per result. dataDirs decides whether a software centre can be found, and a null note
    // means that neither of the two note labels may exist.
    struct Case {
        const char* name;
        Kind kind;
        Source source;
        QString dataDirs;
        QString title;
        QStringList buttons;
        // Object name and text of the note under the detail, if any.
        const char* note;
        QString noteText;
    };
    const QList<Case> cases {
        { "feed", Kind::UpdateAvailable, Source::Feed, withoutCentre, "发现新版本 2.0.0",
            { "前往下载页面", "以后再说" }, "update-result-host",
            "下载页面位于 downloads.tessory.app:8443，将在浏览器中打开。" },
        { "package, software centre", Kind::UpdateAvailable, Source::PackageManager, withCentre, "发现新版本 2.0.0-1",
            { "打开软件中心", "以后再说" }, nullptr, {} },
        { "package, no software centre", Kind::UpdateAvailable, Source::PackageManager, withoutCentre,
            "发现新版本 2.0.0-1", { "以后再说" }, "update-result-command",
            "没有找到软件中心。可以在终端中运行：\nsudo apt install --only-upgrade tessory" },
        { "up to date", Kind::UpToDate, Source::Feed, withoutCentre, "已是最新版本", { "好" }, nullptr, {} },
        { "failed", Kind::Failed, Source::Feed, withoutCentre, "无法检查更新", { "好" }, nullptr, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the dialog is built, so that the dialog looks for a software centre in this
        // row's folder.
        qputenv("XDG_DATA_DIRS", c.dataDirs.toUtf8());
        UpdateCheckResult result;
        result.kind = c.kind;
        result.source = c.source;
        result.currentVersion = QStringLiteral("1.2.3");
        // A feed result carries its version in the feed and a package result in packageVersion,
        // which is why the expected titles end in 2.0.0 and 2.0.0-1.
        if (c.source == Source::Feed)
            result.feed = feed;
        else
            result.packageVersion = QStringLiteral("2.0.0-1");
        result.error = QStringLiteral("检查更新超时，请稍后再试。");
        UpdateResultDialog dialog(result);
        if (const QString out = qEnvironmentVariable("TESSORY_SETTINGS_SHOTS"); !out.isEmpty()) {
            QDir().mkpath(out);
            dialog.adjustSize();
            // Commas are removed and spaces become underscores, so package, software centre gives
            // update_result_package_software_centre.png.
            const QString file = QString::fromUtf8(c.name).remove(u',').replace(u' ', u'_');
            dialog.grab().save(QDir(out).filePath(QStringLiteral("update_result_%1.png").arg(file)));
        }
        EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("update-result-title"))->text(), c.title);
        QStringList buttons;
        for (QPushButton* b : dialog.findChildren<QPushButton*>())
            buttons.append(b->text());
        // Compared as sets, so the order of the buttons, which may depend on the platform's style,
        // does not matter.
        EXPECT_EQ(QSet<QString>(buttons.begin(), buttons.end()), QSet<QString>(c.buttons.begin(), c.buttons.end()));
        for (const char* name : { "update-result-host", "update-result-command" }) {
            auto* note = dialog.findChild<QLabel*>(QString::fromLatin1(name));
            // Both labels are looked up for each row, so a note that appears where it does not
            // belong fails just like a missing one.
            EXPECT_EQ(note != nullptr, c.note && qstrcmp(c.note, name) == 0) << name;
            if (note) {
                EXPECT_EQ(note->text(), c.noteText);
            }
        }
        if (auto* notes = dialog.findChild<QTextBrowser*>()) {
            // The feed's notes contain b tags. Shown as markup, the plain text would be 新功能 alone
            // and the comparison would fail.
            EXPECT_EQ(notes->toPlainText(), feed.notes); // shown as typed, never as markup
        }
    }
    for (const auto& [name, value] :
        { std::pair { "XDG_DATA_DIRS", dataDirs }, std::pair { "XDG_CONFIG_DIRS", configDirs } }) {
        // A null value means the variable was not set before, so it is removed again. Setting it
        // to an empty text would leave a different environment behind.
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
}

} // namespace
