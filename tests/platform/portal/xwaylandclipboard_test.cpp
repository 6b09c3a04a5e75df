/*
 * Checks the X11 clipboard owner from the outside: xclip runs as a separate client on a private
 * Xvfb and reads back what the owner offers, or takes the selection away from it. The owner lives
 * in the test process and answers from its event loop, so a reader is started without blocking and
 * then waited for while events run. The Xvfb is shared by the suite, while each test makes its own
 * owner. The keyboard layout is read from the same server.
 */
#include "delivery/mixedtext.h"
#include "platform/portal/layoutkeysyms.h"
#include "platform/portal/xwaylandclipboard.h"
#include "support/testsupport.h"
#include "support/xvfbserver.h"

#include <QBuffer>
#include <QImage>
#include <QProcess>
#include <QSocketNotifier>

#include <gtest/gtest.h>

#include <poll.h>

namespace {

// The selection owner on a display of its own, read back by xclip as any X11 or Xwayland client would.
class XwaylandClipboardTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        xvfb = new XvfbServer;
        ASSERT_TRUE(xvfb->start()) << xvfb->errorString().toStdString();
    }
    static void TearDownTestSuite()
    {
        delete xvfb;
        xvfb = nullptr;
    }

    // xclip asking for one target; it waits for its answer while the test decides when the owner is served.
    void startReading(QProcess& xclip, const QString& target)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), xvfb->displayName());
        xclip.setProcessEnvironment(environment);
        xclip.start(QStringLiteral("xclip"),
            { QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"),
                target });
    }

    // What xclip read; the owner is served by the event loop meanwhile.
    static QByteArray finishReading(QProcess& xclip, bool* ok = nullptr)
    {
        // Output is gathered on every poll, so a reply of several megabytes is collected while
        // xclip is still writing it.
        QByteArray output;
        const bool finished = TestSupport::waitUntil(
            [&] {
                output += xclip.readAllStandardOutput();
                return xclip.state() == QProcess::NotRunning;
            },
            30000);
        // Picks up bytes that arrived between the last read and the moment xclip was seen to have
        // ended.
        output += xclip.readAllStandardOutput();
        if (!finished)
            xclip.kill();
        // After a kill this reaps the process before its QProcess is destroyed. A timed-out read
        // reports false through `ok` whatever the exit code says.
        xclip.waitForFinished(5000);
        if (ok)
            *ok = finished && xclip.exitCode() == 0;
        return output;
    }

    // Only for owners that need nothing but the event loop; a test that must act between the
    // request and the answer calls the two halves itself.
    QByteArray read(const QString& target, bool* ok = nullptr)
    {
        QProcess xclip;
        startReading(xclip, target);
        return finishReading(xclip, ok);
    }

    static XvfbServer* xvfb;
};

XvfbServer* XwaylandClipboardTest::xvfb = nullptr;

TEST_F(XwaylandClipboardTest, TextsComeBackByteForByteUnderEveryTextTarget)
{
    XwaylandClipboard clipboard(xvfb->displayName());
    ASSERT_TRUE(clipboard.isConnected());
    // Grown by its UTF-8 size, not its QString length, because the bytes are what crosses the X
    // connection. It ends at 1 MiB or just above, so the five-fold text is at least 5 MiB.
    QString large;
    while (large.toUtf8().size() < 1024 * 1024)
        large += mixedText(1000);
    // Past the size answered in one piece: the owner hands it over incrementally.
    const QString incremental = large.repeated(5);
    for (const QString& text : { mixedText(1000), large, incremental }) {
        SCOPED_TRACE(text.toUtf8().size());
        ASSERT_TRUE(clipboard.setText(text));
        EXPECT_TRUE(clipboard.ownsClipboard());
        for (const QString& target : { QStringLiteral("UTF8_STRING"), QStringLiteral("text/plain;charset=utf-8") }) {
            bool ok = false;
            const QByteArray bytes = read(target, &ok);
            EXPECT_TRUE(ok) << target.toStdString();
            // Compared inside EXPECT_TRUE so that a mismatch prints the sizes and not megabytes of
            // text.
            EXPECT_TRUE(bytes == text.toUtf8()) << target.toStdString() << ": " << bytes.size() << " bytes";
        }
    }
    // xclip prints the offered targets one to a line.
    const QList<QByteArray> targets = read(QStringLiteral("TARGETS")).split('\n');
    for (const char* target : { "TARGETS", "UTF8_STRING", "text/plain;charset=utf-8", "text/plain", "STRING", "TEXT" })
        EXPECT_TRUE(targets.contains(target)) << target;
    ASSERT_TRUE(clipboard.setText(QStringLiteral("café 你好")));
    // STRING is Latin-1: é becomes the single byte 0xE9, and each of the two Chinese characters,
    // having no Latin-1 form, becomes one question mark.
    EXPECT_EQ(read(QStringLiteral("STRING")), QByteArray("caf\xe9 ??"));
}

TEST_F(XwaylandClipboardTest, ARequestThatAnotherCallReadOffTheSocketIsStillAnswered)
{
    XwaylandClipboard clipboard(xvfb->displayName());
    ASSERT_TRUE(clipboard.setText(QStringLiteral("ours")));
    // Handles the events left from taking the selection, so that the poll below wakes for xclip's
    // request and not for those.
    TestSupport::drainEvents();
    // The notifier is a child of the clipboard and is used here only to learn the descriptor of
    // its X connection.
    const auto* notifier = clipboard.findChild<QSocketNotifier*>();
    ASSERT_NE(notifier, nullptr);

    QProcess xclip;
    startReading(xclip, QStringLiteral("UTF8_STRING"));
    // Unserved, the request waits on the socket; the round trip below reads it into Xlib's queue, after which the
    // socket has nothing more to announce.
    pollfd socket { int(notifier->socket()), POLLIN, 0 };
    // A plain poll runs no Qt events, so the notifier cannot fire and the request stays unread
    // until the next line.
    ASSERT_EQ(::poll(&socket, 1, 30000), 1);
    EXPECT_TRUE(clipboard.ownsClipboard());
    bool ok = false;
    // With the socket silent, the answer depends on the owner looking into Xlib's queue as well;
    // if it waited for the notifier alone, xclip would hang until the 30 second limit.
    EXPECT_EQ(finishReading(xclip, &ok), QByteArray("ours"));
    EXPECT_TRUE(ok);
}

TEST_F(XwaylandClipboardTest, AnImageComesBackUnderItsOwnType)
{
    XwaylandClipboard clipboard(xvfb->displayName());
    QImage image(32, 16, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(image.save(&buffer, "PNG"));
    ASSERT_TRUE(clipboard.setImage(png, QStringLiteral("image/png")));
    // The encoded bytes are compared, not the pixels, so the owner must pass the PNG on without
    // encoding it again.
    EXPECT_EQ(read(QStringLiteral("image/png")), png);
    EXPECT_FALSE(clipboard.setImage(png, QStringLiteral("text/html")));
}

TEST_F(XwaylandClipboardTest, TheChangeCountMovesWhenAnotherClientTakesTheClipboardAndReleaseLetsGo)
{
    XwaylandClipboard clipboard(xvfb->displayName());
    ASSERT_TRUE(clipboard.setText(QStringLiteral("ours")));
    const quint64 written = clipboard.changeCount();
    // Lets the events caused by our own write arrive, since those must not raise the count a
    // second time.
    TestSupport::drainEvents();
    EXPECT_EQ(clipboard.changeCount(), written) << "our own write counts once";

    QProcess xclip;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), xvfb->displayName());
    xclip.setProcessEnvironment(environment);
    xclip.start(
        QStringLiteral("xclip"), { QStringLiteral("-i"), QStringLiteral("-selection"), QStringLiteral("clipboard") });
    xclip.write("theirs");
    // xclip reads its input to the end before it claims the selection, so without this it would
    // never take over.
    xclip.closeWriteChannel();
    // The loss of ownership arrives as an X event, so the count moves only once the event loop has
    // run.
    EXPECT_TRUE(TestSupport::waitUntil([&] { return clipboard.changeCount() > written; }));
    EXPECT_FALSE(clipboard.ownsClipboard());
    EXPECT_EQ(read(QStringLiteral("UTF8_STRING")), QByteArray("theirs"));
    xclip.kill();
    xclip.waitForFinished(5000);

    ASSERT_TRUE(clipboard.setText(QStringLiteral("again")));
    EXPECT_TRUE(clipboard.ownsClipboard());
    clipboard.release();
    EXPECT_FALSE(clipboard.ownsClipboard());
}

// Uses no fixture, since it needs a display number with no server behind it. The object can still
// be constructed and called; each call reports false.
TEST(XwaylandClipboardWithoutDisplay, RefusesInsteadOfFailingLater)
{
    XwaylandClipboard clipboard(QStringLiteral(":9876"));
    EXPECT_FALSE(clipboard.isConnected());
    EXPECT_FALSE(clipboard.setText(QStringLiteral("x")));
    EXPECT_FALSE(clipboard.ownsClipboard());
}

} // namespace

namespace {

// Xwayland follows the compositor's keymap; on this display it is the X server's own (us).
TEST_F(XwaylandClipboardTest, TheSessionLayoutIsReadFromTheXServer)
{
    const QByteArray before = qgetenv("DISPLAY");
    // fromSession() takes no display, so the suite's server is chosen through the environment of
    // the test process.
    qputenv("DISPLAY", xvfb->displayName().toLocal8Bit());
    const LayoutKeysyms layout = LayoutKeysyms::fromSession();
    qputenv("DISPLAY", before);
    EXPECT_TRUE(layout.source().startsWith(QStringLiteral("x11:"))) << layout.source().toStdString();
    // H, !, ~ and @ need Shift on the us layout, so this covers the shifted level too. One cluster
    // the layout lacks is enough for false, as ü shows.
    EXPECT_TRUE(layout.canTypeAll(graphemeClusters(QStringLiteral("Hi! ~@"))));
    EXPECT_FALSE(layout.canTypeAll(graphemeClusters(QStringLiteral("ü"))));
}

} // namespace
