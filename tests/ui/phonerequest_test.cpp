#include "app/model/phonetrust.h"
#include "ui/elidedlabel.h"
#include "ui/isolatedtext.h"
#include "ui/pairingview.h"
#include "ui/phonerequestview.h"
#include "ui/qrcodebutton.h"
#include "ui/statusblock.h"
#include "windowfixture.h"

#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace {

// A new phone's request above the code, against the trust component on a coordinator on fakes.
class PhoneRequestTest : public WindowFixture {
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        markSetupReviewed();
    }

    PhoneTrust& trust() { return model().phoneTrust(); }
    PhoneRequestView* panel() const { return window->pairingView()->phoneRequest(); }
    int codeSide() const { return window->pairingView()->codeButton()->codeRect().width(); }
    // The pairing window without a request: the code and the address line under it.
    int bareHeight() const { return MainWindow::windowHeight + window->pairingView()->addressLineHeight(); }

    void showPairing()
    {
        makeWindow();
        showWindow();
        checkPermission(true);
    }

    // A phone's LAN session, with its device_info when it sends one.
    void connect(const LanServer::Session& session, std::optional<PhoneIdentity> identity)
    {
        lan->callbacks.onSessionStarted(session);
        if (identity)
            lan->callbacks.onPhoneIdentity(session, identity->name, identity->manufacturer, identity->model);
        settle();
    }

    std::shared_ptr<std::optional<bool>> send(const LanServer::Session& session, const QString& messageId)
    {
        auto outcome = std::make_shared<std::optional<bool>>();
        lan->callbacks.onTextReceived(session, QStringLiteral("rm -rf ~"), std::nullopt, std::nullopt, messageId,
            [outcome](bool delivered) { *outcome = delivered; });
        settle();
        return outcome;
    }

    void click(QPushButton* button)
    {
        QTest::mouseClick(button, Qt::LeftButton);
        settle();
    }

    const LanServer::Session stranger { 7, QStringLiteral("192.168.1.66") };
    const LanServer::Session other { 8, QStringLiteral("192.168.1.67") };
    const PhoneIdentity pixel { QStringLiteral("Pixel"), QStringLiteral("Google"), QStringLiteral("Pixel 8") };
};

TEST_F(PhoneRequestTest, RequestAboveTheCodeGrowsTheWindowAndItsYesDeliversWhatWaited)
{
    showPairing();
    const int bareSide = codeSide();
    EXPECT_FALSE(panel()->isVisible());

    connect(stranger, pixel);
    const auto first = send(stranger, QStringLiteral("m-1"));
    const auto second = send(stranger, QStringLiteral("m-2"));
    ASSERT_TRUE(panel()->isVisible());
    EXPECT_EQ(IsolatedText::plain(panel()->phoneLabel()->text()), QStringLiteral("Pixel (Pixel 8 · Google)"));
    EXPECT_EQ(panel()->viaLabel()->text(), QStringLiteral("局域网 192.168.1.66"));
    EXPECT_EQ(panel()->detailText(), QStringLiteral("已有 2 条文字等待"));
    EXPECT_EQ(panel()->hintText(), QString());
    EXPECT_EQ(panel()->countdownText(), QStringLiteral("120 秒后自动拒绝"));
    EXPECT_TRUE(panel()->textFits());
    // Under the code the phone is not said to be connected as if it could type.
    EXPECT_EQ(window->pairingView()->statusBlock()->title(), QStringLiteral("新手机等待你允许"));
    EXPECT_EQ(window->pairingView()->statusBlock()->colour(), MainViewModel::StatusColor::Yellow);
    // The window grows by the request; the code keeps its size.
    EXPECT_EQ(window->height(), bareHeight() + panel()->height() + 8);
    EXPECT_EQ(codeSide(), bareSide);
    EXPECT_TRUE(delivery->calls.isEmpty());

    // A click in the first moment is taken for one aimed at what was there before.
    click(panel()->approveButton());
    EXPECT_TRUE(trust().hasPendingRequest());
    clock.advance(PhoneRequestView::armDelayMs);
    settle();
    click(panel()->approveButton());
    EXPECT_FALSE(trust().hasPendingRequest());
    ASSERT_EQ(delivery->calls.size(), 2);
    EXPECT_EQ(delivery->calls[0].messageId, QStringLiteral("m-1"));
    EXPECT_EQ(delivery->calls[1].messageId, QStringLiteral("m-2"));
    delivery->calls[0].completion(true);
    delivery->calls[1].completion(true);
    EXPECT_EQ(*first, true);
    EXPECT_EQ(*second, true);
    ASSERT_EQ(trust().trustedPhones().size(), 1);
    EXPECT_FALSE(panel()->isVisible());
    EXPECT_NE(window->pairingView()->statusBlock()->title(), QStringLiteral("新手机等待你允许"));
    EXPECT_EQ(window->height(), bareHeight());
    EXPECT_EQ(codeSide(), bareSide);
}

TEST_F(PhoneRequestTest, NoCountsAsLongAsTheCountdownAndClosesThePhone)
{
    showPairing();
    struct Case {
        const char* name;
        bool clickReject;
        QString reason;
    };
    const Case cases[] = {
        { "拒绝", true, QStringLiteral("用户拒绝了这台手机") },
        { "no answer", false, QStringLiteral("等待允许超时") },
    };
    quint64 session = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lan->closed.clear();
        // One request per address every 10 s: each case comes from its own.
        const LanServer::Session phone { ++session, QStringLiteral("192.168.1.%1").arg(session) };
        connect(phone, pixel);
        const auto outcome = send(phone, QStringLiteral("n-%1").arg(session));
        ASSERT_TRUE(panel()->isVisible());
        if (c.clickReject) {
            // 拒绝 needs no wait: refusing is always safe.
            click(panel()->rejectButton());
        } else {
            clock.advance(PhoneTrust::answerDeadlineMs - PhoneRequestView::urgentSeconds * 1000);
            settle();
            EXPECT_EQ(panel()->countdownText(), QStringLiteral("10 秒后自动拒绝"));
            clock.advance(PhoneRequestView::urgentSeconds * 1000);
            settle();
        }
        EXPECT_EQ(*outcome, false);
        EXPECT_TRUE(delivery->calls.isEmpty());
        EXPECT_FALSE(panel()->isVisible());
        EXPECT_EQ(window->height(), bareHeight());
        ASSERT_EQ(lan->closed.size(), 1);
        EXPECT_EQ(lan->closed[0].first, phone.id);
        EXPECT_EQ(lan->closed[0].second, c.reason);
        EXPECT_TRUE(trust().trustedPhones().isEmpty());
    }
}

// The buttons answer the request on screen and only once it has been readable: another phone taking the panel,
// or the same phone naming itself, arms 允许 anew.
TEST_F(PhoneRequestTest, WhatChangesUnderTheButtonsIsArmedAnew)
{
    showPairing();
    connect(stranger, std::nullopt);
    send(stranger, QStringLiteral("a-1"));
    connect(other, pixel);
    send(other, QStringLiteral("b-1"));
    ASSERT_EQ(trust().pendingRequestCount(), 2);
    const quint64 firstId = panel()->shownRequestId();
    EXPECT_EQ(IsolatedText::plain(panel()->phoneLabel()->text()), QStringLiteral("未知设备"));
    EXPECT_EQ(panel()->hintText(), QStringLiteral("这台手机没有报告身份：允许只对本次连接有效"));
    EXPECT_EQ(panel()->detailText(), QStringLiteral("已有 1 条文字等待 · 另有 1 台手机等待"));
    clock.advance(PhoneRequestView::armDelayMs);
    settle();
    EXPECT_TRUE(panel()->approveButton()->isEnabled());

    // The phone describes itself: same request, new words.
    lan->callbacks.onPhoneIdentity(stranger, QStringLiteral("Galaxy"), QStringLiteral("Samsung"), {});
    settle();
    EXPECT_EQ(panel()->shownRequestId(), firstId);
    EXPECT_EQ(IsolatedText::plain(panel()->phoneLabel()->text()), QStringLiteral("Galaxy (Samsung)"));
    EXPECT_EQ(panel()->hintText(), QString());
    EXPECT_FALSE(panel()->approveButton()->isEnabled());
    clock.advance(PhoneRequestView::armDelayMs);
    settle();

    // Answered elsewhere (its notification): the next phone takes the panel, and a click meant for the first one
    // does not let it in.
    EXPECT_TRUE(trust().reject(firstId));
    settle();
    EXPECT_NE(panel()->shownRequestId(), firstId);
    EXPECT_EQ(IsolatedText::plain(panel()->phoneLabel()->text()), QStringLiteral("Pixel (Pixel 8 · Google)"));
    EXPECT_EQ(panel()->detailText(), QStringLiteral("已有 1 条文字等待"));
    click(panel()->approveButton());
    EXPECT_TRUE(trust().hasPendingRequest());
    EXPECT_TRUE(trust().trustedPhones().isEmpty());

    // Shown again after being put away, the panel is new to the eye.
    clock.advance(PhoneRequestView::armDelayMs);
    settle();
    window->hide();
    showWindow();
    EXPECT_FALSE(panel()->approveButton()->isEnabled());
    clock.advance(PhoneRequestView::armDelayMs);
    settle();
    click(panel()->approveButton());
    ASSERT_EQ(trust().trustedPhones().size(), 1);
    EXPECT_EQ(trust().trustedPhones()[0].identity, pixel);
    // Neither button keeps the focus from a click: Return or Space typed later never answers a request.
    EXPECT_FALSE(panel()->approveButton()->hasFocus());
}

TEST_F(PhoneRequestTest, ARequestBringsTheCodeWindowForwardButLeavesAHiddenOneAlone)
{
    showPairing();
    QWidget elsewhere;
    elsewhere.resize(200, 100);
    elsewhere.show();
    elsewhere.activateWindow();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return elsewhere.isActiveWindow(); }));

    connect(stranger, pixel);
    send(stranger, QStringLiteral("f-1"));
    EXPECT_TRUE(TestSupport::waitUntil([&] { return window->isActiveWindow(); }));
    EXPECT_TRUE(trust().reject(panel()->shownRequestId()));

    window->hide();
    settle();
    connect(other, pixel);
    send(other, QStringLiteral("f-2"));
    EXPECT_FALSE(window->isVisible());
    // The model asked through a notification instead.
    ASSERT_FALSE(notifications.posted.isEmpty());
    EXPECT_EQ(notifications.posted.last().title, QStringLiteral("新手机请求输入"));
}

// A phone's description is outside input: whatever it says, the window keeps its width, the request at most two
// lines for the phone and one for the way it came, and a name that starts right to left stays at the line's start.
TEST_F(PhoneRequestTest, OddNamesKeepTheLayoutOnLightAndDarkPalettes)
{
    const QString combining = QStringLiteral("Z") + QString(60, QChar(0x0301)) + QStringLiteral("algo");
    struct Case {
        const char* name;
        PhoneIdentity identity;
    };
    const Case cases[] = {
        { "plain", pixel },
        { "long without spaces", { QString(128, u'W'), QString(128, u'M'), QString(128, u'X') } },
        { "right to left", { QStringLiteral("هاتف"), {}, {} } },
        { "mixed directions", { QStringLiteral("هاتف أحمد ABC 123"), QStringLiteral("שלום"), QStringLiteral("13") } },
        { "combining marks", { combining, {}, {} } },
        { "emoji sequences",
            { QStringLiteral("👨‍👩‍👧‍👦").repeated(30), QStringLiteral("🏳️‍🌈"), {} } },
        { "lines and tabs", { QStringLiteral("a\nb\tc\r\nd\u2028e"), {}, {} } },
    };
    for (const bool dark : { false, true }) {
        QApplication::setPalette(dark ? darkPalette() : QPalette());
        int session = 100;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (dark ? " dark" : " light"));
            window.reset();
            TearDownModel();
            showPairing();
            const int bareSide = codeSide();
            const LanServer::Session phone { quint64(++session), QStringLiteral("10.0.0.%1").arg(session) };
            connect(phone, c.identity);
            send(phone, QStringLiteral("o-1"));
            ASSERT_TRUE(panel()->isVisible());
            EXPECT_EQ(window->width(), MainWindow::windowWidth);
            EXPECT_EQ(codeSide(), bareSide);
            EXPECT_TRUE(panel()->textFits());
            const QStringList lines = panel()->phoneLabel()->shownLines();
            EXPECT_GE(lines.size(), 1);
            EXPECT_LE(lines.size(), 2);
            for (const QString& line : lines)
                EXPECT_FALSE(line.contains(u'\n'));
            EXPECT_EQ(panel()->viaLabel()->shownLines().size(), 1);
            EXPECT_LE(panel()->height(), 2 * panel()->phoneLabel()->fontMetrics().lineSpacing() + 110);
            // The whole description stays within reach.
            EXPECT_EQ(IsolatedText::plain(panel()->phoneLabel()->toolTip()), trust().pendingRequest().phoneText());

            const QImage image = window->grab().toImage();
            keep(image, QStringLiteral("phone-request-%1%2").arg(session).arg(dark ? "-dark" : "-light"));
            // The tint lies behind the request, on the window's colour.
            const QPoint inside = panel()->mapTo(window.get(), QPoint(panel()->width() - 12, 4));
            const QColor base = window->palette().color(QPalette::Window);
            const QColor tint = panel()->backgroundColour();
            const auto blend
                = [&](int over, int under) { return qRound(over * tint.alphaF() + under * (1 - tint.alphaF())); };
            const QColor shown = image.pixelColor(inside * image.devicePixelRatio());
            EXPECT_NEAR(shown.red(), blend(tint.red(), base.red()), 2);
            EXPECT_NEAR(shown.green(), blend(tint.green(), base.green()), 2);
            EXPECT_NEAR(shown.blue(), blend(tint.blue(), base.blue()), 2);
            // The code still scans below the request.
            const std::optional<QByteArray> scanned = scan(image);
            ASSERT_TRUE(scanned);
            EXPECT_EQ(*scanned, model().qrCodePayload());

            if (QString::fromUtf8(c.name) == QLatin1String("right to left")) {
                const QImage name = panel()->phoneLabel()->grab().toImage();
                int leftmost = name.width();
                const QRgb background = name.pixel(name.width() - 1, 0);
                for (int y = 0; y < name.height(); ++y) {
                    for (int x = 0; x < leftmost; ++x) {
                        if (name.pixel(x, y) != background)
                            leftmost = x;
                    }
                }
                EXPECT_LT(leftmost, 4 * name.devicePixelRatio()) << "a short right-to-left name starts at the left";
            }
        }
    }
}

TEST_F(PhoneRequestTest, PausedInputIsSaidInTheStatusBlockAndResumedFromIt)
{
    showPairing();
    StatusBlock* block = window->pairingView()->statusBlock();
    EXPECT_FALSE(block->resumeButton()->isVisible());
    trust().setPaused(true);
    settle();
    EXPECT_EQ(block->title(), QStringLiteral("输入已暂停"));
    EXPECT_EQ(block->subtitle(), QStringLiteral("手机发来的文字不会输入"));
    EXPECT_TRUE(block->toolTip().startsWith(trust().pausedStatusText()));
    EXPECT_TRUE(block->resumeButton()->isVisible());
    EXPECT_TRUE(block->textFits());
    // Paused wins over a connected phone, and nothing asks meanwhile.
    lan->callbacks.onConnectionState(LanServer::State::Connected);
    connect(stranger, pixel);
    EXPECT_EQ(*send(stranger, QStringLiteral("p-1")), false);
    EXPECT_EQ(block->title(), QStringLiteral("输入已暂停"));
    EXPECT_FALSE(panel()->isVisible());
    keep(window->grab().toImage(), QStringLiteral("pairing-paused"));

    block->resumeButton()->click();
    settle();
    EXPECT_FALSE(trust().isPaused());
    EXPECT_NE(block->title(), QStringLiteral("输入已暂停"));
    EXPECT_FALSE(block->resumeButton()->isVisible());
}

} // namespace
