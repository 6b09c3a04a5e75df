/*
 * Tests the live overlay with its real panel against a fake clock: size, place, scrolling, fading,
 * pulse and expiry. The fixture hands the overlay callbacks that read its own members, so a test
 * changes the work area or the motion setting by assigning a member. A test shows messages, lets
 * animate() step the clock and then reads the overlay or its panel. Where pixels matter,
 * renderCapsule() paints the view into an image and inkIn() counts the bright ones.
 */
#include "platform/fake/fakeclock.h"
#include "preview/inputpreviewpanel.h"
#include "preview/liveinputoverlay.h"
#include "preview/liveinputpreviewview.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>

namespace {

InputPreviewMessage message(qint64 sequence, const QString& text, bool visible = true, bool listening = false,
    const QString& session = QStringLiteral("s1"))
{
    return { session, sequence, text, visible, listening };
}

// Calls the view's static paint function without a window, so a test can choose phase and offset
// freely instead of bringing the animation to them.
QImage renderCapsule(int width, const QString& text, qreal phase, qreal offset)
{
    QImage image(width, LiveInputPreviewView::panelHeight, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined contents. Starting transparent lets a test see from the alpha
    // value which pixels the capsule left alone.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    LiveInputPreviewView::paint(painter, width, text, phase, offset);
    // The painter has to let go of the image first: the return value is made before local
    // variables are destroyed.
    painter.end();
    return image;
}

// Bright pixels in a column range of the text band: the text is white on a nearly black capsule.
int inkIn(const QImage& image, int fromX, int toX)
{
    int ink = 0;
    // Clamped to the image, so a range may run past its edges. The column toX itself is not
    // counted.
    for (int x = std::max(fromX, 0); x < std::min(toX, image.width()); ++x) {
        for (int y = 10; y < 54; ++y)
            ink += qGray(image.pixel(x, y)) > 160 ? 1 : 0;
    }
    return ink;
}

class LiveInputOverlayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        overlay.setReduceMotion([this] { return reduceMotion; });
        overlay.setWorkAreaSource([this] { return workArea; });
    }
    // Hides the overlay while the whole fixture still exists. workArea and reduceMotion are
    // declared after overlay, so they are gone before its destructor runs.
    void TearDown() override { overlay.hide(); }

    // Runs the animation for the given time, one frame at a time, as the timer would.
    void animate(int ms)
    {
        // Time advances by whole frames, so a call covers at least ms and less than one frame
        // more.
        for (int elapsed = 0; elapsed < ms; elapsed += LiveInputOverlay::frameIntervalMs)
            clock.advance(LiveInputOverlay::frameIntervalMs);
        QApplication::processEvents();
    }

    // Declared before overlay, so that the clock is built first and outlives it.
    FakeClock clock;
    LiveInputOverlay overlay { clock };
    QRect workArea { 0, 0, 1280, 800 };
    bool reduceMotion = false;
};

TEST_F(LiveInputOverlayTest, PanelTakesNeitherFocusNorInput)
{
    InputPreviewPanel* panel = overlay.panel();
    const Qt::WindowFlags flags = panel->windowFlags();
    for (const Qt::WindowType flag : { Qt::Tool, Qt::FramelessWindowHint, Qt::WindowStaysOnTopHint,
             Qt::WindowDoesNotAcceptFocus, Qt::WindowTransparentForInput })
        EXPECT_TRUE(flags.testFlag(flag)) << flag;
    EXPECT_TRUE(panel->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_TRUE(panel->testAttribute(Qt::WA_TranslucentBackground));

    overlay.show(message(1, QStringLiteral("hello")));
    animate(200);
    EXPECT_TRUE(overlay.isShown());
    EXPECT_FALSE(panel->isActiveWindow());
    EXPECT_NE(QApplication::activeWindow(), panel);
}

TEST_F(LiveInputOverlayTest, EmptyListeningPreviewIsTheMinimumCapsuleAtTheBottomCentre)
{
    // The area does not start at 0, 0, so a position that ignored its origin would fail. The
    // centre is 100 + 500 = 600 and the bottom 50 + 700 = 750, which puts the panel at 557, 654.
    workArea = QRect(100, 50, 1000, 700);
    overlay.show(message(1, QString(), true, true));
    animate(2000);
    ASSERT_TRUE(overlay.isShown());
    EXPECT_DOUBLE_EQ(overlay.width(), 86);
    EXPECT_NEAR(overlay.opacity(), 1, 1e-3);
    EXPECT_EQ(overlay.panel()->geometry(), QRect(600 - 43, 750 - 32 - 64, 86, 64));

    // Only the button: no text ink in the text area.
    const QImage image = renderCapsule(86, QString(), 0, 0);
    EXPECT_EQ(inkIn(image, LiveInputPreviewView::textLeft, 86), 0);
    EXPECT_GT(inkIn(image, 20, 44), 0); // the microphone
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
}

TEST_F(LiveInputOverlayTest, GrowsTowardsTheTextAndCapsAtTheLargestWidth)
{
    const struct {
        int workWidth;
        // The largest width is the work area less 32, but at most 680 and at least 86. 712 gives
        // exactly 680 and 500 gives 468, while 100 would give 68 and is raised to 86.
        double largest;
    } screens[] = { { 1280, 680 }, { 712, 680 }, { 500, 468 }, { 100, 86 } };
    const QString longText = QString(200, u'W') + QStringLiteral("END");
    for (const auto& screen : screens) {
        workArea = QRect(0, 0, screen.workWidth, 600);
        // A session of its own for each message lets sequence 1 be accepted every time.
        overlay.show(message(1, QStringLiteral("hi"), true, false, QStringLiteral("short%1").arg(screen.workWidth)));
        const double shortWidth
            = QFontMetricsF(LiveInputPreviewView::textFont()).horizontalAdvance(QStringLiteral("hi"));
        animate(100);
        // On the narrowest screen the largest width is also the smallest, so there is no growth to
        // see.
        if (screen.largest > 86) {
            EXPECT_GT(overlay.width(), 86);
        }
        animate(2000);
        EXPECT_NEAR(overlay.width(), std::min(shortWidth + 86, screen.largest), 0.5) << screen.workWidth;

        overlay.show(message(1, longText, true, false, QStringLiteral("long%1").arg(screen.workWidth)));
        animate(3000);
        EXPECT_NEAR(overlay.width(), screen.largest, 0.5) << screen.workWidth;
        // The panel has whole pixels while the animated width has fractions, so one pixel of
        // rounding up is allowed.
        EXPECT_LE(overlay.panel()->width(), int(screen.largest) + 1);
        // The text area is 84 narrower than the capsule, and the text is scrolled by what does not
        // fit. At a width of 680, 596 are visible, so a text 1000 wide would be scrolled by 404.
        const double visible = overlay.width() - 84;
        EXPECT_NEAR(overlay.offset(), overlay.textWidth() - visible, 0.5) << screen.workWidth;
        overlay.hide();
    }
}

TEST_F(LiveInputOverlayTest, LongTextKeepsItsEndInViewAndFadesOnTheLeft)
{
    const QString longText = QString(120, u'a') + QStringLiteral("WWWW");
    overlay.show(message(1, longText));
    animate(3000);
    const int width = overlay.panel()->width();
    const qreal offset = overlay.panel()->content()->textOffset();
    // The comparison below takes an offset of 1 as the case without a fade, so the real offset has
    // to be larger.
    ASSERT_GT(offset, 1);

    const QImage scrolled = renderCapsule(width, longText, 0, offset);
    const int textRight = width - LiveInputPreviewView::textRightInset;
    EXPECT_GT(inkIn(scrolled, textRight - 20, textRight), 0); // the last characters
    EXPECT_EQ(inkIn(scrolled, textRight + 1, width), 0); // nothing beyond the text area
    // The fade darkens the first points of the text area compared with the same text unscrolled.
    const QImage unscrolled = renderCapsule(width, longText, 0, 0);
    const QImage barelyScrolled = renderCapsule(width, longText, 0, 1);
    // The + 1 turns "less than" into "at most", since both images may have no ink in these three
    // columns.
    EXPECT_LT(inkIn(scrolled, 65, 68), inkIn(unscrolled, 65, 68) + 1);
    // Row 9 lies just above the rows that inkIn() counts, so this comparison is aimed at the fade
    // and not at the letters.
    const QRgb fadeEdge = scrolled.pixel(65, 9);
    const QRgb noFade = barelyScrolled.pixel(65, 9);
    EXPECT_NE(fadeEdge, noFade);
    // At an offset of 1 the pixel still equals the unscrolled one: the fade must not have begun
    // there.
    EXPECT_EQ(barelyScrolled.pixel(65, 9), unscrolled.pixel(65, 9));
}

TEST_F(LiveInputOverlayTest, LineBreaksAndTabsAreShownAsSpaces)
{
    overlay.show(message(1, QStringLiteral("a\nb\r\nc\td")));
    // Each character is replaced by itself, so "\r\n" becomes two spaces. Only the displayed copy
    // changes; the state keeps the text as it came.
    EXPECT_EQ(overlay.panel()->content()->text(), QStringLiteral("a b  c d"));
    EXPECT_EQ(overlay.state().text, QStringLiteral("a\nb\r\nc\td"));
}

TEST_F(LiveInputOverlayTest, PulseRunsWhileListeningUnlessMotionIsReduced)
{
    overlay.show(message(1, QStringLiteral("x"), true, true));
    animate(500);
    // The phase follows the clock's uptime, not the time since show(): at an uptime of 2 s it
    // would be 9.3.
    const qreal expected = 4.65 * clock.uptimeSeconds();
    EXPECT_NEAR(overlay.panel()->content()->phase(), expected, 1e-9);

    reduceMotion = true;
    animate(100);
    EXPECT_EQ(overlay.panel()->content()->phase(), 0);

    // Not listening: the pulse runs for 1.2 s after the text changed, then rests.
    reduceMotion = false;
    // The text changes from "x" to "xy", which starts the 1.2 s. The checks fall at about 0.6 s,
    // inside that time, and 1.6 s, after it.
    overlay.show(message(2, QStringLiteral("xy"), true, false));
    animate(600);
    EXPECT_NE(overlay.panel()->content()->phase(), 0);
    animate(1000);
    EXPECT_EQ(overlay.panel()->content()->phase(), 0);

    // At phase 0 the indicator is at its middle brightness, between the extremes of the pulse.
    const auto indicator = [](qreal phase) { return qGreen(renderCapsule(86, {}, phase, 0).pixel(39, 19)); };
    EXPECT_LT(indicator(-M_PI / 2), indicator(0));
    EXPECT_LT(indicator(0), indicator(M_PI / 2));
}

TEST_F(LiveInputOverlayTest, HidesAtOnceAndFadesInAgainFromTransparent)
{
    overlay.show(message(1, QStringLiteral("hello")));
    animate(1000);
    ASSERT_TRUE(overlay.isShown());
    ASSERT_GT(overlay.opacity(), 0.99);
    // Still animating after a second, so the stop expected below comes from hiding and not from an
    // animation that had run out.
    EXPECT_TRUE(overlay.isAnimating());

    overlay.show(message(2, QStringLiteral("hello"), false));
    // No time passes between the message and these checks, so there can be no fade-out.
    EXPECT_FALSE(overlay.isShown());
    EXPECT_FALSE(overlay.isAnimating());
    EXPECT_EQ(clock.activeTimerCount(), 0);
    EXPECT_TRUE(overlay.panel()->content()->text().isEmpty());

    overlay.show(message(3, QStringLiteral("again")));
    EXPECT_TRUE(overlay.isShown());
    // The earlier opacity of nearly 1 must not carry over to the next appearance.
    EXPECT_LT(overlay.opacity(), 0.05);
}

TEST_F(LiveInputOverlayTest, DisappearsTwelveSecondsAfterTheLastMessage)
{
    overlay.show(message(1, QStringLiteral("hello"), true, true));
    // Stays below the limit even with the part of a frame that animate() may add. The next step
    // brings the total to about 12.2 s.
    animate(11'900);
    EXPECT_TRUE(overlay.isShown());
    animate(300);
    EXPECT_FALSE(overlay.isShown());
    EXPECT_EQ(clock.activeTimerCount(), 0);
    // Expiry does not retire the session, so a later message of it may still be shown.
    EXPECT_TRUE(overlay.state().retired.isEmpty());
}

TEST_F(LiveInputOverlayTest, StaysOnTheScreenWhereItAppeared)
{
    workArea = QRect(0, 0, 1280, 800);
    overlay.show(message(1, QStringLiteral("hello")));
    animate(500);
    workArea = QRect(1280, 0, 1920, 1080); // the pointer moved to another screen
    overlay.show(message(2, QStringLiteral("hello there")));
    animate(500);
    // The work area is taken when the overlay appears and kept while it is shown, although the
    // source already returns another one.
    EXPECT_EQ(overlay.workArea(), QRect(0, 0, 1280, 800));
    EXPECT_LT(overlay.panel()->geometry().right(), 1280);

    overlay.hide();
    // The same session goes on with 3: unlike retireAndHide(), hide() does not shut it out.
    overlay.show(message(3, QStringLiteral("next")));
    EXPECT_EQ(overlay.workArea(), QRect(1280, 0, 1920, 1080));
}

TEST_F(LiveInputOverlayTest, RetireAndHideRefusesTheSessionsLateMessages)
{
    overlay.show(message(1, QStringLiteral("hello")));
    overlay.retireAndHide();
    EXPECT_FALSE(overlay.isShown());
    // 2 follows 1 and would be accepted from a live session, so the refusal is due to retirement
    // alone.
    overlay.show(message(2, QStringLiteral("late")));
    EXPECT_FALSE(overlay.isShown());
    overlay.show(message(1, QStringLiteral("new"), true, false, QStringLiteral("s2")));
    EXPECT_TRUE(overlay.isShown());
    overlay.stop();
    EXPECT_FALSE(overlay.isShown());
    EXPECT_EQ(clock.activeTimerCount(), 0);
}

} // namespace
