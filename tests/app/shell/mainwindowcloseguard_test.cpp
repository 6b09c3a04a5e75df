/*
 * Sends real close events to a plain QWidget watched by a MainWindowCloseGuard and checks what
 * becomes of the window, the reminder box and the acknowledged flag in AppConfig. The fixture
 * hands the guard two lambdas that read its terminating and trayHostPresent members, so a test
 * changes the guard's surroundings by setting a bool. Events are drained before an outcome is read
 * where queued work may still have to run. The last test needs no guard: it builds the box through
 * TrayReminder and checks texts, modality and pixels under a light and a dark palette.
 */
#include "app/shell/mainwindowcloseguard.h"
#include "app/shell/trayreminder.h"
#include "config/appconfig.h"
#include "support/testsupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

// The close guard and the reminder on a real window, on the test's own display.
namespace {

// Just the six roles set here are dark; the others stay as QPalette() provides them.
QPalette darkPalette()
{
    QPalette p;
    p.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
    p.setColor(QPalette::WindowText, QColor(0xe8, 0xe8, 0xe8));
    p.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    p.setColor(QPalette::Text, QColor(0xe8, 0xe8, 0xe8));
    p.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3a));
    p.setColor(QPalette::ButtonText, QColor(0xe8, 0xe8, 0xe8));
    return p;
}

// Counts the image's own pixels, not logical units: the same shape drawn at a device pixel ratio
// of 2 has about four times as many matches. That is why the callers compare with lower bounds.
int count(const QImage& image, const std::function<bool(QColor)>& matches)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            n += matches(image.pixelColor(x, y)) ? 1 : 0;
    }
    return n;
}

class CloseGuard : public ::testing::Test {
protected:
    // The config paths lie in a temporary directory of this fixture object, so nothing stored by
    // one test reaches the next.
    void SetUp() override
    {
        config = std::make_unique<AppConfig>(
            dir.filePath(QStringLiteral("config.json")), dir.filePath(QStringLiteral("defaults.json")));
        window = std::make_unique<QWidget>();
        window->setWindowTitle(QStringLiteral("Tessory"));
        window->resize(320, 360);
        // Both lambdas capture this and read the member at the time of the call, so a test may
        // flip either bool after the guard is built.
        guard = std::make_unique<MainWindowCloseGuard>(
            window.get(), *config, [this] { return terminating; }, [this] { return trayHostPresent; });
        window->show();
        TestSupport::drainEvents();
    }
    void TearDown() override
    {
        // A test may end with the box still open. It is deleted while guard and window both exist,
        // so neither is gone when the box's destructor runs.
        if (QMessageBox* box = guard->reminder())
            delete box;
        // The guard was given the raw window pointer, so it goes before the window.
        guard.reset();
        window.reset();
    }

    // Asks the application and not the guard, so a second box that the guard does not know of
    // would be counted too.
    QList<QMessageBox*> visibleAlerts() const
    {
        QList<QMessageBox*> alerts;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
                alerts.append(box);
        }
        return alerts;
    }

    // Declared before config: members are destroyed in reverse order, so the directory is removed
    // after the config that has its files there.
    QTemporaryDir dir;
    std::unique_ptr<AppConfig> config;
    std::unique_ptr<QWidget> window;
    std::unique_ptr<MainWindowCloseGuard> guard;
    bool terminating = false;
    bool trayHostPresent = true;
};

TEST_F(CloseGuard, TheFirstCloseExplainsOnceAndLaterClosesOnlyHide)
{
    // close() returns false when the close event was ignored: the window has to stay up behind the
    // box until the user answers.
    EXPECT_FALSE(window->close());
    ASSERT_NE(guard->reminder(), nullptr);
    EXPECT_TRUE(window->isVisible());
    QMessageBox* reminder = guard->reminder();

    // Clicking the close button again while the alert is up changes nothing.
    EXPECT_FALSE(window->close());
    EXPECT_EQ(guard->reminder(), reminder);
    EXPECT_EQ(visibleAlerts().size(), 1);
    // Showing the box is not enough to set the flag; it takes the button below.
    EXPECT_FALSE(config->didAcknowledgeTrayReminder());

    ASSERT_EQ(reminder->buttons().size(), 1);
    // The click does two things: it stores the flag and carries out the close that was held back,
    // which with a tray present means hiding.
    reminder->buttons().first()->click();
    TestSupport::drainEvents();
    EXPECT_EQ(guard->reminder(), nullptr);
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(config->didAcknowledgeTrayReminder());

    window->show();
    // Still false with the flag stored, because the window is hidden and not closed.
    EXPECT_FALSE(window->close());
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(guard->reminder(), nullptr);
    EXPECT_TRUE(visibleAlerts().isEmpty());
}

// Quitting from the tray while the reminder is up closes it without an answer: it is not taken as seen.
TEST_F(CloseGuard, QuittingWhileTheReminderShowsLeavesItUnacknowledged)
{
    EXPECT_FALSE(window->close());
    QMessageBox* reminder = guard->reminder();
    ASSERT_NE(reminder, nullptr);
    // Another window of ours (as the XEmbed tray icon is) still takes clicks while it shows.
    QPushButton other(QStringLiteral("tray"));
    other.resize(60, 30);
    int clicks = 0;
    QObject::connect(&other, &QPushButton::clicked, [&] { ++clicks; });
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    // The click goes to the QWindow, the path on which Qt drops input for windows blocked by a
    // modal one. Calling click() on the button would count even then. The point (30, 15) is the
    // middle of the 60 by 30 button.
    QTest::mouseClick(other.windowHandle(), Qt::LeftButton, {}, QPoint(30, 15));
    TestSupport::drainEvents();
    EXPECT_EQ(clicks, 1);

    // Set before the box closes, so that the guard sees a quit under way when the box goes without
    // its button having been pressed.
    terminating = true;
    reminder->close();
    TestSupport::drainEvents();
    EXPECT_EQ(guard->reminder(), nullptr);
    EXPECT_FALSE(config->didAcknowledgeTrayReminder());
    EXPECT_TRUE(window->isVisible());
    // With terminating set the guard lets the event through, so this time close() returns true.
    EXPECT_TRUE(window->close());
}

TEST_F(CloseGuard, AcknowledgedQuittingAndTraylessCloses)
{
    // In each row the first three bools are set up and the last three expected. Quitting outranks
    // the rest: the third row closes with a tray present and no acknowledgement, and still gets no
    // reminder. In the second row the window counts as visible because Qt reports a minimised
    // window as visible.
    const struct {
        const char* name;
        bool acknowledged, terminating, tray;
        bool closes, visible, minimised;
    } cases[] = {
        { "acknowledged, tray: hidden", true, false, true, false, false, false },
        { "acknowledged, no tray: minimised", true, false, false, false, true, true },
        { "quitting: closed", false, true, true, true, false, false },
        { "quitting after acknowledgement: closed", true, true, false, true, false, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        config->setDidAcknowledgeTrayReminder(c.acknowledged);
        terminating = c.terminating;
        trayHostPresent = c.tray;
        // The rows share one window, and the row before may have left it hidden or minimised;
        // showNormal() undoes both.
        window->showNormal();
        TestSupport::drainEvents();
        EXPECT_EQ(window->close(), c.closes);
        TestSupport::drainEvents();
        EXPECT_EQ(window->isVisible(), c.visible);
        EXPECT_EQ(window->isMinimized(), c.minimised);
        EXPECT_EQ(guard->reminder(), nullptr);
    }
}

TEST_F(CloseGuard, WithoutATrayTheReminderSaysWhereTheWindowWentAndMinimises)
{
    // The same two steps as with a tray, but the box takes the other text and its button ends in a
    // minimised window instead of a hidden one.
    trayHostPresent = false;
    EXPECT_FALSE(window->close());
    ASSERT_NE(guard->reminder(), nullptr);
    EXPECT_EQ(guard->reminder()->text(), TrayReminder::message(false));
    guard->reminder()->buttons().first()->click();
    TestSupport::drainEvents();
    EXPECT_TRUE(window->isMinimized());
    EXPECT_TRUE(config->didAcknowledgeTrayReminder());
}

TEST(TrayReminderAlert, TextsButtonAndSketchOnLightAndDarkPalettes)
{
    const QString artefacts = TestSupport::buildPath(QStringLiteral("test-artefacts/desktop"));
    QDir().mkpath(artefacts);
    QWidget window;
    window.show();
    for (const bool dark : { false, true }) {
        // Changed before the box is created, so that anything create() draws from the palette gets
        // the colours of this round.
        QApplication::setPalette(dark ? darkPalette() : QPalette());
        for (const bool tray : { true, false }) {
            const QString name = QStringLiteral("tray-reminder-%1-%2")
                                     .arg(tray ? QStringLiteral("tray") : QStringLiteral("no-tray"),
                                         dark ? QStringLiteral("dark") : QStringLiteral("light"));
            SCOPED_TRACE(name.toStdString());
            std::unique_ptr<QMessageBox> box(TrayReminder::create(tray, &window));
            // The unique_ptr deletes the box, so Qt must not delete it on close as well.
            box->setAttribute(Qt::WA_DeleteOnClose, false);
            box->show();
            TestSupport::drainEvents();
            const QImage image = box->grab().toImage();
            // The picture is there to be looked at; the result of save() is not checked, so
            // failing to write it does not fail the test.
            image.save(QDir(artefacts).filePath(name + QStringLiteral(".png")));

            EXPECT_EQ(box->text(), TrayReminder::message(tray));
            EXPECT_EQ(box->informativeText(), TrayReminder::informativeText(tray));
            ASSERT_EQ(box->buttons().size(), 1);
            EXPECT_EQ(box->buttons().first()->text(), QStringLiteral("我知道了"));
            // Modal to the window only: the XEmbed tray icon is a window of ours and must still take clicks.
            EXPECT_TRUE(box->windowModality() == Qt::WindowModal);

            // The sketch the tray text points at: under the texts, over the button, the icon framed in yellow.
            const QLabel* sketch = nullptr;
            // A QMessageBox has labels of its own for its texts, so the sketch is told apart by
            // holding a pixmap and by its tooltip.
            for (const QLabel* label : box->findChildren<QLabel*>()) {
                if (!label->pixmap().isNull() && label->toolTip() == QStringLiteral("系统托盘中的Tessory图标位置"))
                    sketch = label;
            }
            // Without a tray there must be no sketch at all, and then nothing is left to measure
            // in this round.
            EXPECT_EQ(sketch != nullptr, tray);
            if (!sketch)
                continue;
            const QWidget* button = box->buttons().first();
            // Both points are mapped to the box, as the two widgets need not share a parent. The
            // sketch's bottom edge may touch the button's top edge but not lie below it.
            EXPECT_LE(
                sketch->mapTo(box.get(), QPoint(0, sketch->height())).y(), button->mapTo(box.get(), QPoint()).y());
            const QImage drawn = sketch->pixmap().toImage();
            // Strong red and green with little blue is a yellow: (255, 200, 0) counts, white does
            // not because its blue is too high. Ranges instead of one exact colour leave room for
            // smoothed edges.
            EXPECT_GT(count(drawn, [](QColor c) { return c.red() > 220 && c.green() > 170 && c.blue() < 80; }), 60);
            // Nearly white pixels; the alpha test leaves out transparent ones, whose colour nobody
            // sees.
            EXPECT_GT(count(drawn, [](QColor c) { return c.alpha() > 200 && c.lightness() > 230; }), 15);
        }
    }
    // The palette belongs to the whole application, so it is put back for the tests that run after
    // this one.
    QApplication::setPalette(QPalette());
}

} // namespace
