/*
 * Renders the window's permission and pairing faces, plus the icon drawings, and checks the result
 * by geometry, by pixels and by scanning the code back out of the picture. The window tests share
 * the fixture's fakes: a test sets the palette, the facts or the network entries, builds the
 * window, moves the model with checkPermission() or the LAN callbacks, and lets settle() bring the
 * widgets up to date before it reads them. Where a test loops over palettes or cases, the window
 * is dropped before the next one is built. Pictures of the states go to keep() under names that
 * tell light from dark.
 */
#include "ui/lannoticeview.h"
#include "ui/pairingview.h"
#include "ui/permissiongateview.h"
#include "ui/qrcodebutton.h"
#include "ui/statusblock.h"
#include "ui/storagenoticeview.h"
#include "ui/symbolicon.h"
#include "ui/trayiconart.h"
#include "windowfixture.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>

namespace {

using FacesTest = WindowFixture;

// Each thing the gate can say fits the window: nothing is cut off at the bottom or the sides.
TEST_F(FacesTest, GateSaysWhatIsMissingAndFitsTheWindow)
{
    // One state of the desktop and a piece of the sentence the gate must show for it; name also
    // becomes the picture's file name.
    struct Case {
        const char* name;
        DesktopInputFacts facts;
        const char* says;
    };
    const Case cases[] = {
        { "gate-checking", { false, {}, {}, false, false, false }, "正在检查" },
        { "gate-no-display", { true, QStringLiteral("x11"), QStringLiteral(":0"), false, false, false },
            "无法连接 X11 显示（:0）" },
        { "gate-wayland", { true, QStringLiteral("x11"), {}, false, false, true }, "当前是 Wayland 会话" },
        { "gate-no-xtest", { true, QStringLiteral("x11"), QStringLiteral(":0"), true, false, false },
            "没有 XTEST 扩展" },
    };
    markSetupReviewed();
    // The palette belongs to the whole application, so it is set before the window is built and
    // again on each pass; QPalette() goes back to the default.
    for (const bool dark : { false, true }) {
        QApplication::setPalette(dark ? darkPalette() : QPalette());
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            makeWindow();
            // Installed before checkPermission(false), so the gate has this row's facts by the
            // time its text is read. The lambda refers to an element of cases, which outlives the
            // window.
            window->permissionGate()->setFactsSource([&] { return c.facts; });
            showWindow();
            checkPermission(false);
            PermissionGateView* gate = window->permissionGate();
            EXPECT_TRUE(gate->explanationText().contains(QString::fromUtf8(c.says)))
                << gate->explanationText().toStdString();
            EXPECT_EQ(gate->titleText(), QStringLiteral("授权后才能使用Tessory"));
            // A layout that needs more than the window's height would push its last widgets out of
            // view, even if the text above is right.
            EXPECT_LE(gate->minimumSizeHint().height(), MainWindow::windowHeight);
            const QRect quit = gate->quitButton()->geometry();
            EXPECT_TRUE(gate->rect().contains(quit)) << quit.y() << "+" << quit.height();
            for (const QLabel* label : gate->findChildren<QLabel*>()) {
                // A wrapped label gets taller as it gets narrower, so its height is held against
                // what its text needs at the width the layout gave it. Anything less cuts off the
                // last line; hidden labels have no say.
                if (label->isVisible() && label->wordWrap()) {
                    EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->text().toStdString();
                }
            }
            keep(window->grab().toImage(),
                QString::fromUtf8(c.name) + (dark ? QStringLiteral("-dark") : QStringLiteral("-light")));
            window.reset();
        }
    }
}

// Takes the one button through its three roles on a single window: check again, offer the restart,
// and report the restart under way. The first half has no permission at all; the second has trust
// without the grant, which is what makes the model ask for a restart.
TEST_F(FacesTest, GateButtonChecksAgainOrRestartsAndShowsTheRestartError)
{
    markSetupReviewed();
    makeWindow();
    checkPermission(false);
    PermissionGateView* gate = window->permissionGate();
    EXPECT_EQ(gate->primaryButton()->text(), QStringLiteral("重新检查"));
    // Compared with the count before the click, since checkPermission() and the window may already
    // have asked.
    const int checksBefore = permission.checks;
    gate->primaryButton()->click();
    settle();
    EXPECT_GT(permission.checks, checksBefore);
    EXPECT_TRUE(windowPermission.isRefreshRunning());
    // Ends the refresh the click started, so it does not run on into the restart half below.
    windowPermission.stopPermissionRefresh();

    // Trusted but unable to post: the model restarts once by itself; the executable is missing, so the error shows
    // and the button offers the restart, which runs the model's hand-off again.
    host.executable = dir.filePath(QStringLiteral("missing"));
    // Both flags are set before the refresh, so the model sees the pair at once: trusted, yet not
    // granted.
    permission.granted = false;
    permission.trusted = true;
    model().refreshAccessibility();
    settle();
    ASSERT_TRUE(model().accessibilityNeedsRestart());
    EXPECT_EQ(gate->titleText(), QStringLiteral("重启后才能使用"));
    EXPECT_EQ(gate->primaryButton()->text(), QStringLiteral("重新启动Tessory"));
    EXPECT_EQ(gate->errorText(), model().accessibilityRestartError());
    // Without this the comparison above would also pass with two empty strings, and a lost error
    // would go unseen.
    EXPECT_FALSE(gate->errorText().isEmpty());

    // A program that exists lets the hand-off begin. The button must then be disabled, or a second
    // click could ask for another restart while the first is under way.
    host.executable = QStringLiteral("/bin/true");
    gate->primaryButton()->click();
    EXPECT_TRUE(model().isRestartingForAccessibility());
    EXPECT_EQ(gate->primaryButton()->text(), QStringLiteral("正在重新启动…"));
    EXPECT_FALSE(gate->primaryButton()->isEnabled());
}

// Shows the pairing face in its two extremes, in both palettes: connected with the network notice
// and the Wayland note on top, then without a network, where a text covers the code.
TEST_F(FacesTest, PairingFacesRender)
{
    markSetupReviewed();
    for (const bool dark : { false, true }) {
        QApplication::setPalette(dark ? darkPalette() : QPalette());
        const QString suffix = dark ? QStringLiteral("-dark") : QStringLiteral("-light");
        makeWindow();
        showWindow();
        checkPermission(true);
        model().setShowLanEnvironmentNotice(true);
        // The server's callback is called directly, so the connected state needs no phone and no
        // socket.
        lan->callbacks.onConnectionState(LanServer::State::Connected);
        settle();
        // A Wayland session says, beside the toolbar, where typing reaches; the note is not cut short.
        window->pairingView()->setWaylandSession(true);
        settle();
        const QLabel* note = window->pairingView()->waylandNote();
        EXPECT_TRUE(note->isVisible());
        // A label narrower than its size hint cannot show its whole text on one line.
        EXPECT_GE(note->width(), note->sizeHint().width());
        const QImage notice = window->grab().toImage();
        keep(notice, QStringLiteral("pairing-notice-connected") + suffix);
        // The code still scans with the notice above it.
        const std::optional<QByteArray> scanned = scan(notice);
        // ASSERT rather than EXPECT: the next line dereferences the optional, which must not be
        // empty.
        ASSERT_TRUE(scanned);
        EXPECT_EQ(*scanned, model().qrCodePayload());

        model().setShowLanEnvironmentNotice(false);
        lan->callbacks.onConnectionState(LanServer::State::Disconnected);
        // With the interfaces gone there is no address to put in a code; rebuilding makes the
        // model notice that now.
        interfaces.setEntries(QList<NetworkInterfaceEntry>());
        model().rebuildPairingCode();
        settle();
        const QImage overlay = window->grab().toImage();
        keep(overlay, QStringLiteral("pairing-no-network") + suffix);
        window.reset();
        // The window goes before the model it shows. The interface is put back because the list
        // was emptied above, and the dark pass needs an address for its code again.
        TearDownModel();
        interfaces.add(QStringLiteral("eth0"), QStringLiteral("192.168.1.5"));
    }
}

// A folder that cannot be written is named above the code for the whole run: the window grows by the notice, so
// the code keeps its size and still scans, and no path runs out of the notice.
TEST_F(FacesTest, StorageNoticeNamesTheFoldersAndKeepsTheCodeWhole)
{
    // Below a regular file nothing can be created, not even by root.
    ASSERT_TRUE(TestSupport::writeFile(dir.filePath(QStringLiteral("file")), "x"));
    // Both paths run through the regular file. The second also has one very long folder name, to
    // see whether the notice can break a path where it offers no natural place to.
    const QString blocked = dir.filePath(QStringLiteral("file/Tessory"));
    const QString deep = dir.filePath(
        QStringLiteral("file/home/someone/.config/ParluneMac/"
                       "SettingsOfTheDesktopAndOneMoreLevelOfFoldersWithoutAnyBreakOpportunity/Tessory"));
    struct Case {
        const char* name;
        QStringList folders;
        bool lanNotice;
    };
    // The writable row has to come first: it gives the code's bare size that the other rows are
    // measured against.
    const Case cases[] = {
        { "writable", { dir.filePath(QStringLiteral("config")) }, false },
        { "one folder", { dir.filePath(QStringLiteral("config")), blocked }, false },
        { "long paths, with the network notice", { blocked, deep }, true },
    };
    markSetupReviewed();
    for (const bool dark : { false, true }) {
        QApplication::setPalette(dark ? darkPalette() : QPalette());
        int bareCodeSide = 0;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (dark ? " dark" : " light"));
            // The old window and model go first, and the folders are set before makeWindow(), so
            // each row's window starts with its own list.
            window.reset();
            TearDownModel();
            storageFolders = c.folders;
            makeWindow();
            showWindow();
            checkPermission(true);
            model().setShowLanEnvironmentNotice(c.lanNotice);
            settle();
            const StorageNoticeView* notice = window->pairingView()->storageNotice();
            const bool warned = !model().storageWarning().isEmpty();
            // The config folder is the only writable one in the table, so a row with a second
            // folder must warn: one folder gives false, two give true. The row with the network
            // notice has two blocked folders.
            EXPECT_EQ(warned, c.folders.size() > 1 || c.lanNotice);
            EXPECT_EQ(notice->isVisible(), warned);
            EXPECT_EQ(notice->warning(), model().storageWarning());
            // Each notice adds its own height and a gap of 8; one that is not shown adds neither.
            const int lanHeight = c.lanNotice ? LanNoticeView::noticeHeight + 8 : 0;
            const int storageHeight = warned ? notice->height() + 8 : 0;
            // The window pays for everything added. For the writable row both terms are 0, leaving
            // the window's own height and the address line; were the growth missing, the code
            // below would have to shrink.
            EXPECT_EQ(window->height(),
                MainWindow::windowHeight + lanHeight + storageHeight + window->pairingView()->addressLineHeight());
            const int codeSide = window->pairingView()->codeButton()->codeRect().width();
            // Without a warning there is no notice to check; the row only leaves its code size for
            // the next ones.
            if (!warned) {
                bareCodeSide = codeSide;
                continue;
            }
            EXPECT_TRUE(notice->textFits()) << notice->warning().toStdString();
            EXPECT_EQ(codeSide, bareCodeSide);
            EXPECT_GT(notice->backgroundColour().alpha(), 0);
            const QImage image = window->grab().toImage();
            // The number tells the pictures apart: 1 for the storage notice alone, 2 for both
            // notices.
            keep(image, QStringLiteral("pairing-storage-%1%2").arg(c.lanNotice ? 2 : 1).arg(dark ? "-dark" : "-light"));
            const std::optional<QByteArray> scanned = scan(image);
            ASSERT_TRUE(scanned);
            EXPECT_EQ(*scanned, model().qrCodePayload());
        }
        window.reset();
        TearDownModel();
    }
}

// Changes the palette under a living window, unlike the tests that build a new one for each
// palette: a tint computed once at construction would stay at the light value.
TEST_F(FacesTest, StatusTintFollowsTheAppearance)
{
    markSetupReviewed();
    makeWindow();
    checkPermission(true);
    StatusBlock* block = window->pairingView()->statusBlock();
    QApplication::setPalette(QPalette());
    settle();
    const QColor light = block->backgroundColour();
    QApplication::setPalette(darkPalette());
    settle();
    const QColor dark = block->backgroundColour();
    // The tint is a faint layer over the background, so its opacity is what is checked: about 7%
    // on light and 16% on dark, with 0.01 left for rounding.
    EXPECT_NEAR(light.alphaF(), 0.07, 0.01);
    EXPECT_NEAR(dark.alphaF(), 0.16, 0.01);
}

// Judges the glyph pixel by pixel in black and in white at three sizes, since a stray colour or a
// filled background would spoil it on one of the panels.
TEST(TrayIconArt, GlyphIsOneColourOnTransparentAndReadsOnBothPanels)
{
    for (const QColor& colour : { QColor(Qt::black), QColor(Qt::white) }) {
        for (const int size : { 16, 22, 32 }) {
            const QImage image = TrayIconArt::pixmap(size, colour).toImage().convertToFormat(QImage::Format_ARGB32);
            ASSERT_EQ(image.size(), QSize(size, size));
            int inked = 0;
            for (int y = 0; y < size; ++y) {
                for (int x = 0; x < size; ++x) {
                    const QRgb pixel = image.pixel(x, y);
                    // A fully transparent pixel shows no colour, so whatever is stored in it does
                    // not count.
                    if (qAlpha(pixel) == 0)
                        continue;
                    ++inked;
                    // Antialiased edges only change the coverage, never the colour.
                    ASSERT_EQ(QColor(pixel).rgb() & 0xffffff, colour.rgb() & 0xffffff) << x << "," << y;
                }
            }
            // More than an eighth must be drawn, so an empty or nearly empty picture fails: at
            // size 16 that is over 32 of 256 pixels.
            EXPECT_GT(inked, size * size / 8);
            // The capsule runs down the middle; the corners stay clear.
            EXPECT_GT(qAlpha(image.pixel(size / 2, size / 4)), 128);
            EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
            EXPECT_EQ(qAlpha(image.pixel(size - 1, size - 1)), 0);
        }
    }
    QPalette lightPanel;
    lightPanel.setColor(QPalette::WindowText, Qt::black);
    lightPanel.setColor(QPalette::Window, Qt::white);
    // The glyph takes the panel's text colour, not its background: black here, where the
    // background is white.
    EXPECT_EQ(TrayIconArt::colourFor(lightPanel), QColor(Qt::black));
}

// The window icon is the application icon, not the panel glyph: the same on light and dark palettes and opaque
// where the glyph is, so it reads on any title bar or task list.
TEST_F(FacesTest, WindowIconIsTheApplicationIconOnEitherPalette)
{
    // The sample points scale with the size. At 32 the capsule is read at (16, 9) and the square
    // at (6, 25).
    for (const int size : { 16, 32, 128 }) {
        const QImage image = TrayIconArt::applicationPixmap(size).toImage().convertToFormat(QImage::Format_ARGB32);
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << size;
        // The capsule's upper half is white; beside it, the square's blue.
        const QColor capsule = image.pixelColor(size / 2, size * 3 / 10);
        EXPECT_GT(capsule.lightness(), 200) << size;
        const QColor square = image.pixelColor(size / 5, size * 4 / 5);
        EXPECT_EQ(square.alpha(), 255) << size;
        // A margin over red, not just a larger blue, so that grey or white does not pass for the
        // square's colour.
        EXPECT_GT(square.blue(), square.red() + 80) << size;
    }
    markSetupReviewed();
    QImage icons[2];
    for (const bool dark : { false, true }) {
        QApplication::setPalette(dark ? darkPalette() : QPalette());
        makeWindow();
        // dark serves as the index: false fills icons[0], true fills icons[1].
        icons[dark] = window->windowIcon().pixmap(32).toImage().convertToFormat(QImage::Format_ARGB32);
        window.reset();
    }
    // Two null images would compare equal, so the first must be known to hold a picture.
    EXPECT_FALSE(icons[0].isNull());
    EXPECT_EQ(icons[0], icons[1]);
    WindowFixture::keep(icons[0].scaled(128, 128), QStringLiteral("window-icon"));
}

// Draws every listed symbol into its own 48-pixel cell of one sheet and counts its pixels, so a
// name without a drawing shows up as an empty cell and as a failure that gives the name.
TEST(SymbolIcon, EveryDesignNameHasADrawing)
{
    QImage sheet(48 * SymbolIcon::symbols().size(), 48, QImage::Format_ARGB32_Premultiplied);
    sheet.fill(Qt::white);
    QPainter painter(&sheet);
    int x = 0;
    for (const QString& symbol : SymbolIcon::symbols()) {
        const QImage drawn = SymbolIcon::drawn(symbol, 48, Qt::black).toImage();
        int inked = 0;
        for (int y = 0; y < drawn.height(); ++y)
            for (int i = 0; i < drawn.width(); ++i)
                inked += qAlpha(drawn.pixel(i, y)) > 0;
        // Any pixel that is not fully transparent counts. More than 48 are asked for, so a stray
        // dot or a single thin row is not enough.
        EXPECT_GT(inked, 48) << symbol.toStdString();
        EXPECT_FALSE(SymbolIcon::themeNames(symbol).isEmpty()) << symbol.toStdString();
        painter.drawImage(x, 0, drawn);
        x += 48;
    }
    // The painter is ended before the image is handed on, so nothing is still drawing on it.
    painter.end();
    WindowFixture::keep(sheet, QStringLiteral("symbols"));
    QImage tray(64, 64, QImage::Format_ARGB32_Premultiplied);
    tray.fill(Qt::white);
    QPainter trayPainter(&tray);
    trayPainter.drawPixmap(0, 0, TrayIconArt::pixmap(64, Qt::black));
    trayPainter.end();
    WindowFixture::keep(tray, QStringLiteral("tray-glyph"));
}

} // namespace
