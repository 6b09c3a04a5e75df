// An X server that goes away under the process and comes back on the same display, as Xwayland does when its
// compositor restarts it: connections that survive it (a Wayland session's) are closed, refused while the server is
// away, and opened again no faster than the retry pace, which the fake clock drives.
#include "diagnostics/logbuffer.h"
#include "platform/fake/fakeclock.h"
#include "platform/portal/xwaylandclipboard.h"
#include "platform/x11/x11frontmostapplication.h"
#include "platform/x11/xlibconnection.h"
#include "support/testsupport.h"
#include "support/xvfbserver.h"

#include <QCoreApplication>
#include <QProcess>

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

class XlibReconnectTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(xvfb.startForRestarts()) << xvfb.errorString().toStdString();
        // The clipboard owner and the focus reader survive a lost server in a Wayland session only.
        qputenv("XDG_SESSION_TYPE", "wayland");
        qputenv("DISPLAY", xvfb.displayName().toLocal8Bit());
    }
    void TearDown() override
    {
        qunsetenv("XDG_SESSION_TYPE");
        qunsetenv("DISPLAY");
    }

    // How often the line was logged since the test began.
    int logged(const QString& line)
    {
        TestSupport::drainEvents();
        return int(LogBuffer::shared().text().mid(logStart).count(line));
    }

    QByteArray readClipboard()
    {
        QProcess xclip;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), xvfb.displayName());
        xclip.setProcessEnvironment(environment);
        xclip.start(QStringLiteral("xclip"),
            { QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"),
                QStringLiteral("UTF8_STRING") });
        TestSupport::waitUntil([&] { return xclip.state() == QProcess::NotRunning; }, 20000);
        if (xclip.state() != QProcess::NotRunning) {
            xclip.kill();
            xclip.waitForFinished(5000);
        }
        return xclip.readAllStandardOutput();
    }

    XvfbServer xvfb;
    FakeClock clock;
    qsizetype logStart = LogBuffer::shared().text().size();
};

TEST_F(XlibReconnectTest, ALostConnectionIsClosedAndReopenedAtTheRetryPace)
{
    const QString lost = QStringLiteral("lost");
    const QString back = QStringLiteral("back");
    XlibConnection connection(xvfb.displayName(), XlibConnection::OnLoss::Reconnect, { lost, back }, clock);
    ASSERT_NE(connection.acquire(), nullptr);
    EXPECT_EQ(connection.generation(), 1u);

    xvfb.stop();
    // Any call notices; the process goes on and the call returns, as do later ones (whose answers mean nothing).
    XSync(connection.display(), False);
    EXPECT_TRUE(connection.isLost());
    XInternAtom(connection.display(), "AFTER_THE_LOSS", False);
    XSync(connection.display(), False);
    EXPECT_TRUE(connection.closeIfLost());
    EXPECT_FALSE(connection.isOpen());
    EXPECT_EQ(logged(lost), 1);

    // The first use after the loss tries at once and fails; then nothing is tried until the pace allows.
    EXPECT_EQ(connection.acquire(), nullptr);
    ASSERT_TRUE(xvfb.restart()) << xvfb.errorString().toStdString();
    EXPECT_EQ(connection.acquire(), nullptr);
    clock.advance(XlibConnection::retryIntervalMs - 1);
    EXPECT_EQ(connection.acquire(), nullptr);
    clock.advance(1);
    Display* display = connection.acquire();
    ASSERT_NE(display, nullptr);
    EXPECT_EQ(connection.generation(), 2u);
    EXPECT_NE(XInternAtom(display, "AFTER_THE_RETURN", False), None);
    EXPECT_FALSE(connection.isLost());
    EXPECT_EQ(logged(lost), 1);
    EXPECT_EQ(logged(back), 1);
}

TEST_F(XlibReconnectTest, TheClipboardFailsWhileTheServerIsAwayAndServesTheNextOne)
{
    XwaylandClipboard clipboard(xvfb.displayName(), nullptr, clock);
    ASSERT_TRUE(clipboard.setText(QStringLiteral("before")));
    ASSERT_EQ(readClipboard(), QByteArray("before"));
    const quint64 written = clipboard.changeCount();

    xvfb.stop();
    // The owner's socket tells of the loss without any write: what it offered is gone with the server.
    EXPECT_TRUE(TestSupport::waitUntil([&] { return !clipboard.isConnected(); }));
    EXPECT_GT(clipboard.changeCount(), written);
    EXPECT_FALSE(clipboard.ownsClipboard());
    EXPECT_EQ(logged(QStringLiteral("[剪贴板] 与 XWayland 的连接已断开，剪贴板暂不可用")), 1);
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(clipboard.setText(QStringLiteral("while away"))) << i;
    EXPECT_FALSE(clipboard.setPrimaryText(QStringLiteral("while away")));

    ASSERT_TRUE(xvfb.restart()) << xvfb.errorString().toStdString();
    clock.advance(XlibConnection::retryIntervalMs);
    ASSERT_TRUE(clipboard.setText(QStringLiteral("after")));
    EXPECT_TRUE(clipboard.ownsClipboard());
    EXPECT_EQ(readClipboard(), QByteArray("after"));
    EXPECT_EQ(logged(QStringLiteral("[剪贴板] 已重新连接 XWayland，剪贴板恢复可用")), 1);
}

// A window of this process's that the (absent) window manager names active, for as long as the object lives. It
// must go before its server does: only the reader's connection survives a loss.
class ActiveWindow {
public:
    explicit ActiveWindow(const QString& displayName)
        : m_display(XOpenDisplay(displayName.toLocal8Bit().constData()))
    {
        if (!m_display)
            return;
        const Window root = DefaultRootWindow(m_display);
        m_window = XCreateSimpleWindow(m_display, root, 0, 0, 10, 10, 0, 0, 0);
        const long pid = long(QCoreApplication::applicationPid());
        XChangeProperty(m_display, m_window, XInternAtom(m_display, "_NET_WM_PID", False), XA_CARDINAL, 32,
            PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
        const long active = long(m_window);
        XChangeProperty(m_display, root, XInternAtom(m_display, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32,
            PropModeReplace, reinterpret_cast<const unsigned char*>(&active), 1);
        XSync(m_display, False);
    }
    ~ActiveWindow()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    quint64 window() const { return m_window; }

private:
    Display* m_display;
    Window m_window = 0;
};

TEST_F(XlibReconnectTest, TheFocusReaderAnswersNoneWhileTheServerIsAwayAndReadsTheNextOne)
{
    X11FrontmostApplication reader(clock);
    {
        ActiveWindow active(xvfb.displayName());
        const std::optional<FrontmostApp> app = reader.current();
        ASSERT_TRUE(app.has_value());
        EXPECT_EQ(app->window, active.window());
        EXPECT_TRUE(app->isOwn);
    }
    xvfb.stop();
    EXPECT_FALSE(reader.current().has_value());
    EXPECT_EQ(logged(QStringLiteral("[Focus] 与 Xwayland 的连接已断开，暂时认不出 Xwayland 窗口")), 1);
    ASSERT_TRUE(xvfb.restart()) << xvfb.errorString().toStdString();
    EXPECT_FALSE(reader.current().has_value()) << "not before the retry pace allows";
    clock.advance(XlibConnection::retryIntervalMs);
    ActiveWindow active(xvfb.displayName());
    const std::optional<FrontmostApp> app = reader.current();
    ASSERT_TRUE(app.has_value());
    EXPECT_EQ(app->window, active.window());
    EXPECT_TRUE(app->isOwn);
    EXPECT_EQ(logged(QStringLiteral("[Focus] 已重新连接 Xwayland")), 1);
}

} // namespace
