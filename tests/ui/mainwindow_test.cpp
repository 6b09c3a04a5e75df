/*
 * Drives the whole main window as a user and the model would, and checks that its face, size,
 * texts and setup sheet follow. A test prepares the fixture's fakes first, then builds the window,
 * and uses checkPermission(), the LAN callbacks or clicks to change the model; settle() gives the
 * widgets time to catch up where the change is not immediate. Results are read on both sides, in
 * the widgets and in the model or the fakes behind them, so a label that changes without its
 * effect is noticed. Codes are scanned from the rendered window, not taken from the widget's own
 * word.
 */
#include "ui/browseraddressview.h"
#include "ui/codetabs.h"
#include "ui/lannoticeview.h"
#include "ui/pairingview.h"
#include "ui/permissiongateview.h"
#include "ui/qrcodebutton.h"
#include "ui/startupsetupsheet.h"
#include "ui/statusblock.h"
#include "windowfixture.h"

#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QtMath>

namespace {

using MainWindowTest = WindowFixture;

// Runs the combinations of permission, setup review and network notice through fresh windows. Face
// and sheet are independent: a first run shows the sheet over either face.
TEST_F(MainWindowTest, FaceSheetAndSizeFollowTheModel)
{
    struct Case {
        const char* name;
        bool granted;
        bool reviewed;
        bool notice;
        MainWindow::Face face;
        bool sheet;
        int height;
    };
    // The plain window is 360 high; the network notice adds 52, which gives 412. The sheet leaves
    // the size alone.
    const Case cases[] = {
        { "permission missing", false, true, false, MainWindow::Face::PermissionGate, false, 360 },
        { "permission granted", true, true, false, MainWindow::Face::Pairing, false, 360 },
        { "new network notice", true, true, true, MainWindow::Face::Pairing, false, 412 },
        { "first run, granted", true, false, false, MainWindow::Face::Pairing, true, 360 },
        { "first run, missing", false, false, false, MainWindow::Face::PermissionGate, true, 360 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window.reset();
        TearDownModel();
        const QString folder = dir.filePath(QString::fromUtf8(c.name));
        // Each row has its own config folder, so a review stored for one row cannot keep the sheet
        // away in a first-run row. The config is replaced after the old window and model are gone
        // and before the new ones are built.
        config = std::make_unique<AppConfig>(
            folder + QStringLiteral("/config.json"), folder + QStringLiteral("/defaults.json"));
        if (c.reviewed)
            markSetupReviewed();
        makeWindow();
        showWindow();
        checkPermission(c.granted);
        model().setShowLanEnvironmentNotice(c.notice);
        settle();
        EXPECT_EQ(window->face(), c.face);
        EXPECT_EQ(window->pairingView()->isVisible(), c.face == MainWindow::Face::Pairing);
        EXPECT_EQ(window->permissionGate()->isVisible(), c.face == MainWindow::Face::PermissionGate);
        // Waits for the wanted state instead of reading it once, as the sheet may open or close
        // later than the rest of the window.
        EXPECT_TRUE(TestSupport::waitUntil([&] { return window->startupSetupSheet()->isVisible() == c.sheet; }));
        EXPECT_EQ(window->size(), QSize(320, c.height));
        EXPECT_EQ(window->pairingView()->lanNotice()->isVisible(), c.notice);
    }
}

// Takes the notice away in three ways, by a click on it, by its cross and by losing the
// permission, and each time the window must return to its plain height.
TEST_F(MainWindowTest, NoticeGrowsTheWindowAndItsButtonsActOnTheModel)
{
    markSetupReviewed();
    makeWindow();
    showWindow();
    checkPermission(true);
    model().setShowLanEnvironmentNotice(true);
    settle();
    ASSERT_EQ(window->height(), 412);

    // The notice itself asks for a fresh code and withdraws; the cross only withdraws.
    QTest::mouseClick(window->pairingView()->lanNotice(), Qt::LeftButton, {}, QPoint(40, 20));
    // No settle() comes before these checks: by the time the click returns, the model must have
    // dropped the notice and the window must have shrunk.
    EXPECT_FALSE(model().showLanEnvironmentNotice());
    EXPECT_EQ(window->height(), 360);

    model().setShowLanEnvironmentNotice(true);
    settle();
    ASSERT_EQ(window->height(), 412);
    window->pairingView()->lanNotice()->dismissButton()->click();
    EXPECT_FALSE(model().showLanEnvironmentNotice());
    EXPECT_EQ(window->height(), 360);

    // Losing the permission withdraws the notice with the code.
    model().setShowLanEnvironmentNotice(true);
    // The notice is still up when the permission goes, so a height left over from it would show as
    // 412 on the gate.
    checkPermission(false);
    EXPECT_EQ(window->face(), MainWindow::Face::PermissionGate);
    EXPECT_EQ(window->height(), 360);
}

// Follows one window through waiting, connected, without a network, port taken and listening
// again. The same block is read throughout, so texts left over from an earlier state are caught.
TEST_F(MainWindowTest, StatusBlockFollowsThePhone)
{
    markSetupReviewed();
    makeWindow();
    checkPermission(true);
    const StatusBlock* block = window->pairingView()->statusBlock();
    EXPECT_EQ(block->title(), QStringLiteral("等待手机连接"));
    // A phone that never arrives may be held back by a firewall: the port, and the command for each firewall.
    EXPECT_EQ(block->toolTip(),
        model().phoneStatusText()
            + QStringLiteral("\n\n手机连不上时，可能是防火墙挡住了局域网端口 TCP %1。放行这个端口：\n"
                             "ufw：sudo ufw allow %1/tcp\n"
                             "firewalld：sudo firewall-cmd --permanent --add-port=%1/tcp && sudo firewall-cmd --reload")
                  .arg(model().port()));

    // State and device details come through separate callbacks; both are delivered before the
    // block is read.
    lan->callbacks.onConnectionState(LanServer::State::Connected);
    lan->callbacks.onConnectionInfo(QStringLiteral("Pixel"), QStringLiteral("Google"), QStringLiteral("Pixel 8"));
    settle();
    EXPECT_EQ(block->title(), QStringLiteral("手机已连接"));
    EXPECT_EQ(block->subtitle(), QStringLiteral("文字将输入到当前光标处"));
    // Once a phone is there the tooltip is the bare status again: the firewall advice must not
    // stay behind it.
    EXPECT_EQ(block->toolTip(), model().phoneStatusText());

    lan->callbacks.onConnectionState(LanServer::State::Disconnected);
    // Emptying the list alone does not rebuild the code; the click on the refresh button does.
    interfaces.setEntries(QList<NetworkInterfaceEntry>());
    window->pairingView()->refreshButton()->click();
    settle();
    // Must hold before the overlay is compared below, where two empty texts would also match.
    ASSERT_FALSE(model().qrOverlayText().isEmpty());
    EXPECT_EQ(block->title(), QStringLiteral("等待网络连接"));
    EXPECT_EQ(window->pairingView()->codeButton()->overlayText(), model().qrOverlayText());

    // Another program takes the port: no advice about the network; the listener's line says which port and what
    // to do. Once the port is ours again, the code comes back.
    interfaces.add(QStringLiteral("eth0"), QStringLiteral("192.168.1.5"));
    const QString taken
        = QStringLiteral("✗ 监听失败: 端口 8888 已被其他程序占用，可用 --lan-port 指定其他端口（每 5 秒重试）");
    // The listener's own line is passed in and must come out as the tooltip unchanged, with no
    // firewall advice added to it.
    lan->callbacks.onListeningChange(false, taken);
    settle();
    EXPECT_EQ(block->title(), QStringLiteral("局域网端口不可用"));
    EXPECT_EQ(block->toolTip(), taken);
    EXPECT_EQ(window->pairingView()->codeButton()->overlayText(), model().qrOverlayText());
    keep(window->grab().toImage(), QStringLiteral("pairing-port-taken"));
    lan->callbacks.onListeningChange(true, QStringLiteral("✓ 监听成功 - 端口 8888（绑定所有接口）"));
    settle();
    EXPECT_EQ(block->title(), QStringLiteral("等待手机连接"));
    // Listening again must be enough for the code to return: nothing here presses refresh.
    EXPECT_FALSE(model().qrCodePayload().isEmpty());
}

// Checks the code twice in each palette: that it can be read from the rendered window, and that
// its modules are drawn without blur. A scanner may forgive soft edges, so the first check does
// not prove the second.
TEST_F(MainWindowTest, RenderedCodeScansBackToThePayloadOnLightAndDarkPalettes)
{
    markSetupReviewed();
    for (const bool dark : { false, true }) {
        SCOPED_TRACE(dark ? "dark" : "light");
        QApplication::setPalette(dark ? darkPalette() : QPalette());
        makeWindow();
        showWindow();
        checkPermission(true);
        ASSERT_FALSE(model().qrCodePayload().isEmpty());
        const QImage image = window->grab().toImage();
        keep(image, dark ? QStringLiteral("pairing-dark") : QStringLiteral("pairing-light"));
        const std::optional<QByteArray> scanned = scan(image);
        ASSERT_TRUE(scanned);
        EXPECT_EQ(*scanned, model().qrCodePayload());

        // Every module edge is hard: the code's square holds only black and white.
        const QRect logical = window->pairingView()->codeButton()->codeRect().translated(
            window->pairingView()->codeButton()->mapTo(window.get(), QPoint()));
        // The widget's rectangle is in logical units, the picture in device pixels.
        const qreal ratio = image.devicePixelRatio();
        // Rounded inwards, so that only pixels wholly inside the code are judged. At a ratio of
        // 1.5, a code from 25 to 124 covers 37.5 to 187.5 in the picture, and the pixels 38 to 186
        // are read. The + 1 is there because right() and bottom() name the last unit inside a
        // QRect.
        const QRect square(QPoint(qCeil(logical.left() * ratio), qCeil(logical.top() * ratio)),
            QPoint(qFloor((logical.right() + 1) * ratio) - 1, qFloor((logical.bottom() + 1) * ratio) - 1));
        int other = 0;
        for (int y = square.top(); y <= square.bottom(); ++y) {
            for (int x = square.left(); x <= square.right(); ++x) {
                const QRgb pixel = image.pixel(x, y);
                // qRgb() gives full opacity, so a translucent black or white counts as a wrong
                // pixel too.
                if (pixel != qRgb(0, 0, 0) && pixel != qRgb(255, 255, 255))
                    ++other;
            }
        }
        EXPECT_EQ(other, 0);
        window.reset();
    }
}

// Goes to the browser tab, uses its copy and regenerate buttons, and comes back, with the window's
// height checked on both sides of the trip.
TEST_F(MainWindowTest, TheBrowserTabShowsThePageAddressAndMakesANewOne)
{
    markSetupReviewed();
    for (const bool dark : { false, true }) {
        SCOPED_TRACE(dark ? "dark" : "light");
        QApplication::setPalette(dark ? darkPalette() : QPalette());
        makeWindow();
        showWindow();
        checkPermission(true);
        PairingView* view = window->pairingView();
        // Kept as a copy, because regenerating below changes what the model returns.
        const QString address = model().browserPageAddress();
        ASSERT_TRUE(address.startsWith(QStringLiteral("http://192.168.1.5:8888/#"))) << address.toStdString();
        EXPECT_FALSE(view->browserAddress()->isVisible());

        QTest::mouseClick(view->codeTabs()->button(CodeTabs::Code::Browser), Qt::LeftButton);
        settle();
        EXPECT_EQ(view->codeTabs()->current(), CodeTabs::Code::Browser);
        EXPECT_TRUE(view->browserAddress()->isVisible());
        // The code keeps its size: the window grows by the address beneath it.
        EXPECT_EQ(window->height(), MainWindow::windowHeight + view->browserAddress()->height() + 8);
        const QImage image = window->grab().toImage();
        keep(image, dark ? QStringLiteral("browser-dark") : QStringLiteral("browser-light"));
        // An empty scan result is unequal to the address, so a code that cannot be read fails here
        // without an ASSERT.
        EXPECT_EQ(scan(image), address.toUtf8());
        // The label breaks the long address over lines; with the breaks taken out it must be the
        // address itself.
        EXPECT_EQ(view->browserAddress()->label()->text().remove(u'\n'), address);
        EXPECT_EQ(view->statusBlock()->subtitle(), QStringLiteral("用手机相机扫一扫，在浏览器里输入"));

        view->browserAddress()->copyButton()->click();
        // The clipboard gets the address without the label's line breaks, or pasting it would give
        // a broken one.
        EXPECT_EQ(QApplication::clipboard()->text(), address);

        view->browserAddress()->regenerateButton()->click();
        settle();
        EXPECT_NE(model().browserPageAddress(), address);
        EXPECT_EQ(view->codeButton()->payload(), model().browserPageAddress().toUtf8());
        // One token from the first address and one from the new one: the server must hear of both.
        EXPECT_EQ(lan->browserTokens.size(), 2);

        // Back to the app's code, at the window's own size.
        QTest::keyClick(view->codeTabs(), Qt::Key_Left);
        settle();
        EXPECT_EQ(view->codeButton()->payload(), model().qrCodePayload());
        EXPECT_EQ(view->statusBlock()->subtitle(), QStringLiteral("用手机端扫一扫"));
        EXPECT_FALSE(view->browserAddress()->isVisible());
        EXPECT_EQ(window->height(), MainWindow::windowHeight);
        window.reset();
        // The dark pass needs a fresh model, since it expects the first address and a count of two
        // tokens all over again.
        TearDownModel();
    }
}

// The sheet must be answered: the usual ways out of a dialog leave it open, and Return completes
// it and stores the choices.
TEST_F(MainWindowTest, SetupSheetCompletesOnReturnAndCannotBeDismissed)
{
    makeWindow();
    showWindow();
    StartupSetupSheet* sheet = window->startupSetupSheet();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return sheet->isVisible(); }));
    EXPECT_EQ(sheet->autoStartToggle()->isChecked(), config->autoStart());
    EXPECT_TRUE(sheet->automaticChecksToggle()->isChecked());
    keep(sheet->grab().toImage(), QStringLiteral("setup-light"));

    // Escape and close() are tried one after the other, and the sheet and the model must both
    // still want the setup.
    QTest::keyClick(sheet, Qt::Key_Escape);
    sheet->close();
    settle();
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(model().showStartupSetup());

    // Both choices differ from what could pass unnoticed: auto-start is on, and the automatic
    // checks are turned away from their initial on.
    sheet->autoStartToggle()->setChecked(true);
    sheet->automaticChecksToggle()->setChecked(false);
    // With the focus on a toggle rather than on the button, Return still has to complete the
    // sheet.
    sheet->autoStartToggle()->setFocus();
    QTest::keyClick(sheet, Qt::Key_Return);
    settle();
    EXPECT_FALSE(model().showStartupSetup());
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_TRUE(config->hasReviewedLoginStartup());
    EXPECT_TRUE(config->autoStart());
    EXPECT_TRUE(loginItem.enabled);
    // The optional tells "set to off" from "not set at all", which a plain bool could not.
    EXPECT_EQ(updater.automatic, std::optional<bool>(false));
}

// A login item that cannot be written keeps the sheet open with the reason, and the setup stays
// unreviewed. The fake's failure is set before the window is built.
TEST_F(MainWindowTest, SetupSheetStaysWithTheLoginItemError)
{
    loginItem.failure = QStringLiteral("无法写入自动启动项");
    QApplication::setPalette(darkPalette());
    makeWindow();
    showWindow();
    StartupSetupSheet* sheet = window->startupSetupSheet();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return sheet->isVisible(); }));
    sheet->autoStartToggle()->setChecked(true);
    sheet->doneButton()->click();
    settle();
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(model().showStartupSetup());
    EXPECT_EQ(sheet->errorText(), QStringLiteral("设置未完成：无法写入自动启动项"));
    // If this were set in spite of the error, the setup would count as done and the sheet would
    // not be shown on the next start.
    EXPECT_FALSE(config->hasReviewedLoginStartup());
    keep(sheet->grab().toImage(), QStringLiteral("setup-error-dark"));

    // Hidden to the tray, the sheet goes with the window and comes back with it.
    window->hide();
    // The unfinished sheet must not be left on the screen by itself once its window is gone.
    settle();
    EXPECT_FALSE(sheet->isVisible());
    window->present();
    EXPECT_TRUE(TestSupport::waitUntil([&] { return sheet->isVisible(); }));
}

// Clicks the settings button and then the code, and checks both effects directly after the click,
// with no settle() in between.
TEST_F(MainWindowTest, ToolbarRefreshesTheCodeAndAsksForSettings)
{
    markSetupReviewed();
    makeWindow();
    checkPermission(true);
    int settings = 0;
    // The window only asks for the settings by this signal, so counting it shows one request for
    // one click.
    QObject::connect(window.get(), &MainWindow::settingsRequested, [&] { ++settings; });
    window->pairingView()->settingsButton()->click();
    EXPECT_EQ(settings, 1);

    const QByteArray before = model().qrCodePayload();
    // A second interface appears without the window being told; the click on the code is what
    // brings its address into the payload.
    interfaces.add(QStringLiteral("wlan0"), QStringLiteral("192.168.7.9"));
    window->pairingView()->codeButton()->click();
    EXPECT_NE(model().qrCodePayload(), before);
    EXPECT_TRUE(model().qrCodePayload().contains("192.168.7.9"));
}

} // namespace
