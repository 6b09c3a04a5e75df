/*
 * Shows the preview panel on a real X11 display and judges it from outside: by the pixels on the
 * screen and by the properties its window carries on the server. The fixture lays a white window
 * behind the panel, so that dark pixels mean the capsule and white ones what is behind it. The
 * tests differ in their surroundings: no compositor, a claimed compositor selection, or openbox as
 * a running window manager. Each test that changes the surroundings restores them at its end,
 * because the others rely on the plain display.
 */
#include "platform/x11/x11panelwindow.h"
#include "preview/inputpreviewpanel.h"
#include "support/testsupport.h"

#include <QApplication>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

// Qt's own connection, which callers must not close. It needs the xcb platform plugin, as
// nativeInterface gives null on others.
Display* display()
{
    return qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->display();
}

QStringList netWmState(WId window)
{
    Display* dpy = display();
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    QStringList names;
    // The length counts 32-bit units, so at most 64 atoms are read. A window without the property
    // gives Success with null data, which ends as an empty list.
    if (XGetWindowProperty(dpy, Window(window), XInternAtom(dpy, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM, &type,
            &format, &count, &after, &data)
            != Success
        || !data)
        return names;
    for (unsigned long i = 0; i < count; ++i) {
        // Xlib hands out 32-bit items as C longs, so the data is indexed as Atom and not as a
        // 32-bit type.
        char* name = XGetAtomName(dpy, reinterpret_cast<Atom*>(data)[i]);
        names.append(QString::fromLatin1(name));
        XFree(name);
    }
    XFree(data);
    return names;
}

QList<unsigned long> cardinals(WId window, const char* name)
{
    Display* dpy = display();
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    QList<unsigned long> values;
    if (XGetWindowProperty(dpy, Window(window), XInternAtom(dpy, name, False), 0, 64, False, XA_CARDINAL, &type,
            &format, &count, &after, &data)
            == Success
        && data) {
        // Where long has 64 bits, Xlib may sign-extend the items: 0xFFFFFFFF would arrive as
        // 0xFFFFFFFFFFFFFFFF. The mask brings back the 32 bits that callers compare with.
        for (unsigned long i = 0; i < count; ++i)
            values.append(reinterpret_cast<unsigned long*>(data)[i] & 0xFFFFFFFFUL);
        XFree(data);
    }
    return values;
}

bool isViewable(WId window)
{
    XWindowAttributes attributes {};
    // IsViewable also requires every ancestor to be mapped, so a window inside an unmapped frame
    // does not count.
    return XGetWindowAttributes(display(), Window(window), &attributes) && attributes.map_state == IsViewable;
}

QImage screenArea(const QRect& area)
{
    // Window 0 is the whole screen, so the image holds whatever lies in the area, not just the
    // panel's own drawing.
    return QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
}

// The panel in front of a white window, as it would float over an application.
class PanelOnX11 : public ::testing::Test {
protected:
    void SetUp() override
    {
        backdrop.setWindowFlags(Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
        QPalette palette;
        palette.setColor(QPalette::Window, Qt::white);
        backdrop.setPalette(palette);
        backdrop.setAutoFillBackground(true);
        backdrop.setGeometry(0, 0, 600, 300);
        backdrop.show();
        // Showing is asynchronous; without this wait a test could sample the screen before the
        // white is there.
        ASSERT_TRUE(TestSupport::waitUntil([&] { return screenArea(area).pixel(0, 0) == qRgb(255, 255, 255); }));
    }

    // Shows the panel and waits until the capsule is on the screen.
    QImage showPanel()
    {
        panel.setGeometry(area);
        panel.show();
        QImage shot;
        // Point (150, 32) is the middle of the 300 by 64 area, white until the capsule covers it.
        // On a timeout the failure is recorded and the last image is still returned.
        EXPECT_TRUE(TestSupport::waitUntil([&] {
            shot = screenArea(area);
            return qGray(shot.pixel(150, 32)) < 40;
        }));
        return shot;
    }

    // Lies wholly inside the 600 by 300 backdrop, so each pixel outside the capsule has white
    // behind it.
    const QRect area { 100, 100, 300, 64 };
    QWidget backdrop;
    InputPreviewPanel panel;
};

TEST_F(PanelOnX11, WithoutACompositorTheCornersShowWhatIsBehind)
{
    ASSERT_FALSE(X11PanelWindow::isCompositing());
    const QImage shot = showPanel();
    EXPECT_TRUE(panel.isShaped());
    // Points count from the top left of the area. Those outside the capsule must be exactly white:
    // a shaped window leaves the pixels behind it untouched, where blending could tint them.
    const struct {
        const char* where;
        QPoint point;
        bool capsule;
    } pixels[] = {
        { "above the capsule", { 150, 2 }, false },
        { "top left corner", { 3, 8 }, false },
        { "bottom right corner", { 296, 57 }, false },
        { "middle", { 150, 32 }, true },
        { "left end", { 10, 32 }, true },
    };
    for (const auto& p : pixels) {
        const QRgb pixel = shot.pixel(p.point);
        if (p.capsule)
            EXPECT_LT(qGray(pixel), 40) << p.where;
        else
            EXPECT_EQ(pixel, qRgb(255, 255, 255)) << p.where << " " << std::hex << pixel;
    }
}

TEST_F(PanelOnX11, WithACompositorTheWindowIsLeftWhole)
{
    // Claim the compositing manager's selection as one would.
    Display* dpy = display();
    // Never mapped: a selection merely needs a window as its owner. For screen 0 the selection is
    // _NET_WM_CM_S0.
    const Window owner = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
    const Atom selection
        = XInternAtom(dpy, ("_NET_WM_CM_S" + QByteArray::number(DefaultScreen(dpy))).constData(), False);
    XSetSelectionOwner(dpy, selection, owner, CurrentTime);
    XSync(dpy, False);
    ASSERT_TRUE(X11PanelWindow::isCompositing());
    panel.setGeometry(area);
    panel.show();
    EXPECT_FALSE(panel.isShaped());
    EXPECT_TRUE(panel.mask().isEmpty());
    // The server drops a selection whose owner window is destroyed, so later tests in this process
    // find no compositor again.
    XDestroyWindow(dpy, owner);
    XSync(dpy, False);
}

TEST_F(PanelOnX11, IsOnEveryWorkspaceAndInNoTaskListEachTimeItShows)
{
    // The second round shows that the states are there again after a hide, not just on the first
    // show.
    for (int round = 0; round < 2; ++round) {
        showPanel();
        QApplication::processEvents();
        const QStringList states = netWmState(panel.winId());
        for (const char* state :
            { "_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER", "_NET_WM_STATE_ABOVE" })
            EXPECT_TRUE(states.contains(QLatin1String(state))) << state << " round " << round;
        panel.hide();
        QApplication::processEvents();
    }
}

// A window manager that keeps a window on every workspace by _NET_WM_DESKTOP alone and rewrites _NET_WM_STATE
// without the sticky state: the capsule still says both, and shows on the second workspace.
TEST_F(PanelOnX11, UnderOpenboxItIsOnEveryWorkspaceAndSaysSo)
{
    QProcess openbox;
    openbox.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    openbox.start(QStringLiteral("openbox"), { QStringLiteral("--sm-disable") });
    ASSERT_TRUE(openbox.waitForStarted());
    Display* dpy = display();
    // The window manager publishes this on the root window once it runs. A panel shown earlier
    // would not test how a new window gets managed.
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] { return !cardinals(DefaultRootWindow(dpy), "_NET_NUMBER_OF_DESKTOPS").isEmpty(); }));
    // xdotool only asks for the switch, so the current desktop is polled until it follows. A
    // failed ASSERT in here leaves the lambda, not the test.
    const auto switchTo = [&](unsigned long desktop) {
        ASSERT_TRUE(
            QProcess::execute(QStringLiteral("xdotool"), { QStringLiteral("set_desktop"), QString::number(desktop) })
            == 0);
        ASSERT_TRUE(TestSupport::waitUntil([&] {
            return cardinals(DefaultRootWindow(dpy), "_NET_CURRENT_DESKTOP") == QList<unsigned long> { desktop };
        }));
    };
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        switchTo(0);
        panel.setGeometry(area);
        panel.show();
        // Managed: the window manager has written its own state, and ours is back in it.
        EXPECT_TRUE(TestSupport::waitUntil([&] {
            // The sticky state alone could be the panel's own, written before the window manager
            // took over. The frame extents come from the window manager, so the two together show
            // that the state outlasted its rewrite.
            return netWmState(panel.winId()).contains(QStringLiteral("_NET_WM_STATE_STICKY"))
                && !cardinals(panel.winId(), "_NET_FRAME_EXTENTS").isEmpty();
        })) << netWmState(panel.winId()).join(u' ').toStdString();
        // 0xFFFFFFFF is the value that stands for all desktops.
        EXPECT_EQ(cardinals(panel.winId(), "_NET_WM_DESKTOP"), QList<unsigned long> { 0xFFFFFFFFUL });
        for (const char* state : { "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER", "_NET_WM_STATE_ABOVE" })
            EXPECT_TRUE(netWmState(panel.winId()).contains(QLatin1String(state))) << state;
        switchTo(1);
        // The condition never holds, so this is just a pause. Without it, a window about to be
        // hidden by the switch could still pass as viewable.
        TestSupport::waitUntil([] { return false; }, 200);
        EXPECT_TRUE(isViewable(panel.winId()));
        panel.hide();
        QApplication::processEvents();
    }
    // Back on the first desktop and without a window manager, as the other tests expect the
    // display.
    switchTo(0);
    openbox.terminate();
    openbox.waitForFinished(5000);
}

} // namespace
