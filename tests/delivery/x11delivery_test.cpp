/*
 * Drives the whole delivery path against a live X server: text handed to the service must turn up,
 * exactly, in another process. Each test starts with a fresh stack and directory, launches a probe
 * window as a child process, waits until it holds the focus, delivers, and then polls the file the
 * probe writes. The last test goes below the service and posts single keys on the keyboard itself.
 * Focus, clipboard, keymap and Caps Lock belong to the server and not to a test, so tests that
 * change the lock or the keymap check that it is put back.
 */
#include "mixedtext.h"
#include "support/testsupport.h"
#include "x11deliverystack.h"

#include <QBuffer>
#include <QImage>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

// X11 last: its macros clash with Qt and GoogleTest.
#include <X11/Xlib.h>

namespace {

// A probe window in a process of its own, holding the keyboard focus.
class Probe {
public:
    Probe(const QString& outputPath, int busyMs = 0)
        : m_outputPath(outputPath)
    {
        m_process.setProgram(TestSupport::buildPath(QStringLiteral("tests/delivery/tessory_probe")));
        m_process.setArguments(
            { QStringLiteral("--output"), outputPath, QStringLiteral("--busy-ms"), QString::number(busyMs) });
        // Standard output is searched for the word "focused", so standard error must not be mixed
        // into it.
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start();
    }
    ~Probe()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    // Waits in two stages. The first ends on the probe's own word or on a matching process id;
    // reading consumes the output, so a word split over two reads would be missed without the
    // second condition. The second stage insists that the frontmost lookup itself names the probe.
    bool waitUntilFocused(X11FrontmostApplication& frontmost)
    {
        return TestSupport::waitUntil([&] {
            const auto app = frontmost.current();
            return m_process.readAllStandardOutput().contains("focused") || (app && app->pid == m_process.processId());
        }) && TestSupport::waitUntil([&] {
            const auto app = frontmost.current();
            return app && app->pid == m_process.processId();
        });
    }
    // Reads the file afresh on each call, which is what lets callers poll it.
    QString text() const { return QString::fromUtf8(TestSupport::readFile(m_outputPath)); }

private:
    QString m_outputPath;
    QProcess m_process;
};

// Empty when xkbcomp fails, so a caller has to rule that out before comparing: two failed dumps
// would be equal.
QByteArray keymapDump()
{
    QProcess dump;
    dump.start(
        QStringLiteral("xkbcomp"), { QStringLiteral("-xkb"), qEnvironmentVariable("DISPLAY"), QStringLiteral("-") });
    dump.waitForFinished(10000);
    return dump.readAllStandardOutput();
}

class X11DeliveryTest : public ::testing::Test, protected X11DeliveryStack {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(startDelivery(directory.filePath(QStringLiteral("delivery-receipts.json"))));
        ASSERT_TRUE(permission->canPostEvents());
    }

    // The directory is a member of this class and is destroyed before the base's members. Stopping
    // here ends the service while the folder of its journal still exists.
    void TearDown() override { stopDelivery(); }

    QString probePath(const QString& name) const { return directory.filePath(name); }

    // Delivers one text and waits for its completion.
    std::optional<bool> deliver(const QString& text, const std::optional<QString>& mode = std::nullopt,
        const std::optional<TextOptions>& options = std::nullopt, int timeoutMs = 60000)
    {
        // Stays empty when the time runs out, so callers can tell "no answer" from a refusal
        // (false).
        std::optional<bool> outcome;
        service->deliver(text, mode, options, {}, [&](bool delivered) { outcome = delivered; });
        TestSupport::waitUntil([&] { return outcome.has_value(); }, timeoutMs);
        return outcome;
    }

    void typeMixedTextInto(int busyMs)
    {
        // The stack's setting callback reads this field when it is called, so a change after SetUp
        // still counts.
        typeKeys = true;
        Probe probe(probePath(QStringLiteral("probe.txt")), busyMs);
        // A failed ASSERT leaves only this helper; the calling test carries on with its next line.
        ASSERT_TRUE(probe.waitUntilFocused(*frontmost));
        const QString text = mixedText();
        EXPECT_EQ(deliver(text), true);
        // Completion says the keys were sent, not that the probe has written them down, hence a
        // second wait on the file.
        EXPECT_TRUE(TestSupport::waitUntil([&] { return probe.text() == text; }, 30000));
        const QString arrived = probe.text();
        // Counts the common prefix, for the failure message only. If one text is a prefix of the
        // other, it stops at the shorter length: "abc" against "abcd" gives 3.
        qsizetype firstDifference = 0;
        while (firstDifference < qMin(arrived.size(), text.size())
            && arrived.at(firstDifference) == text.at(firstDifference))
            ++firstDifference;
        EXPECT_EQ(arrived, text) << "arrived " << arrived.size() << " of " << text.size()
                                 << " UTF-16 units, first difference at " << firstDifference;
    }

    QTemporaryDir directory;
};

TEST_F(X11DeliveryTest, TypesAThousandMixedCharactersExactlyAndGivesTheKeymapBack)
{
    const QByteArray keymapBefore = keymapDump();
    ASSERT_FALSE(keymapBefore.isEmpty());
    typeMixedTextInto(0);
    // Same order as stopDelivery(): the service puts the keymap back through the keyboard, so it
    // goes first. TearDown resets both pointers again, which does nothing on empty ones.
    service.reset();
    keyboard.reset();
    EXPECT_EQ(keymapDump(), keymapBefore);
}

TEST_F(X11DeliveryTest, TypesExactlyIntoABusyTarget)
{
    typeMixedTextInto(8);
}

TEST_F(X11DeliveryTest, TypesExactlyWithCapsLockLockedAndLocksItAgain)
{
    QProcess::execute(QStringLiteral("xdotool"), { QStringLiteral("key"), QStringLiteral("Caps_Lock") });
    ASSERT_TRUE(keyboard->capsLockLocked());
    typeMixedTextInto(0);
    EXPECT_TRUE(keyboard->capsLockLocked());
    // The lock is server-wide and would outlive this test, so a second press releases it.
    QProcess::execute(QStringLiteral("xdotool"), { QStringLiteral("key"), QStringLiteral("Caps_Lock") });
    EXPECT_FALSE(keyboard->capsLockLocked());
}

TEST_F(X11DeliveryTest, PastesExactlyAndLeavesTheTextOnTheClipboardThenPressesReturn)
{
    Probe probe(probePath(QStringLiteral("probe.txt")));
    ASSERT_TRUE(probe.waitUntilFocused(*frontmost));
    const QString text = mixedText(300);
    // The last option asks for Return after the paste, which the probe records as a trailing
    // newline.
    EXPECT_EQ(deliver(text, QStringLiteral("paste"), TextOptions { {}, {}, true }), true);
    EXPECT_TRUE(TestSupport::waitUntil([&] { return probe.text() == text + u'\n'; }));
    EXPECT_EQ(probe.text(), text + u'\n');

    // Read through another X client while this process keeps serving the selection.
    QProcess xclip;
    xclip.start(
        QStringLiteral("xclip"), { QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard") });
    // Polled, because waitForFinished() would block this thread while xclip waits for this process
    // to hand over the text. If xclip cannot start, the state also returns to NotRunning, and the
    // empty output fails the comparison below.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return xclip.state() == QProcess::NotRunning; }));
    // No newline here: Return was pressed as a key and is not part of the clipboard text.
    EXPECT_EQ(QString::fromUtf8(xclip.readAllStandardOutput()), text);
}

TEST_F(X11DeliveryTest, PutsAnImageOnTheClipboardForOtherClients)
{
    // Width and height differ, so swapped dimensions would show.
    QImage image(8, 4, QImage::Format_RGB32);
    image.fill(QColor(10, 200, 30));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(image.save(&buffer, "PNG"));
    X11Clipboard clipboard;
    const quint64 before = clipboard.changeCount();
    ASSERT_TRUE(clipboard.setImage(png, QStringLiteral("image/png")));
    EXPECT_GT(clipboard.changeCount(), before);
    // Placed before the read on purpose: the image read below also proves that a refused call
    // leaves the earlier one on the clipboard.
    EXPECT_FALSE(clipboard.setImage(QByteArray("not an image"), QStringLiteral("image/png")));

    QProcess xclip;
    xclip.start(QStringLiteral("xclip"),
        { QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"),
            QStringLiteral("image/png") });
    ASSERT_TRUE(TestSupport::waitUntil([&] { return xclip.state() == QProcess::NotRunning; }));
    const QImage read = QImage::fromData(xclip.readAllStandardOutput());
    ASSERT_FALSE(read.isNull());
    EXPECT_EQ(read.size(), image.size());
    EXPECT_EQ(read.pixelColor(3, 2), QColor(10, 200, 30));
}

TEST_F(X11DeliveryTest, StopsTypingWhenAnotherWindowTakesTheFocus)
{
    typeKeys = true;
    Probe first(probePath(QStringLiteral("first.txt")));
    ASSERT_TRUE(first.waitUntilFocused(*frontmost));
    const QString text = QString(300, u'a');
    std::optional<bool> outcome;
    // Called directly because deliver() would wait for the end, and the second probe has to start
    // while keys are still going out.
    service->deliver(text, std::nullopt, std::nullopt, {}, [&](bool delivered) { outcome = delivered; });
    ASSERT_TRUE(TestSupport::waitUntil([&] { return first.text().size() >= 5; }));
    Probe second(probePath(QStringLiteral("second.txt")));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return outcome.has_value(); }, 20000));
    EXPECT_EQ(outcome, false);
    // A condition that is never true makes a plain pause, giving late keys time to arrive before
    // they are counted.
    TestSupport::waitUntil([] { return false; }, 300);
    EXPECT_LT(first.text().size(), text.size());
    // One character is tolerated: a key already under way when the focus moved may land in the new
    // window.
    EXPECT_LE(second.text().size(), 1);
}

TEST_F(X11DeliveryTest, FailsAtOnceWhenItsOwnWindowHasTheFocus)
{
    QLineEdit own;
    own.show();
    own.activateWindow();
    own.setFocus();
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        const auto app = frontmost->current();
        return app && app->isOwn;
    }));
    typeKeys = true;
    // Expecting false also bounds the time: with no answer within two seconds the result would be
    // empty. The same refusal is then checked with key typing switched off.
    EXPECT_EQ(deliver(QStringLiteral("never"), std::nullopt, std::nullopt, 2000), false);
    typeKeys = false;
    EXPECT_EQ(deliver(QStringLiteral("never"), std::nullopt, std::nullopt, 2000), false);
    TestSupport::waitUntil([] { return false; }, 200);
    EXPECT_TRUE(own.text().isEmpty());
}

TEST_F(X11DeliveryTest, NoKeyReachesTheWindowThatTookTheFocusRightAfterTheCheck)
{
    // The focus moves after the last look at it and before the key, the worst moment there is: every kind of key is
    // refused, and the window that took the focus gets nothing but the mark typed into it afterwards.
    Probe other(probePath(QStringLiteral("other.txt")));
    ASSERT_TRUE(other.waitUntilFocused(*frontmost));
    // Each window id is taken while its probe is the frontmost one, so the probes have to start
    // one after the other.
    const quint64 otherWindow = frontmost->current()->window;
    Probe target(probePath(QStringLiteral("target.txt")));
    ASSERT_TRUE(target.waitUntilFocused(*frontmost));
    const quint64 targetWindow = frontmost->current()->window;
    Display* display = XOpenDisplay(nullptr);
    // XSync returns once the server has handled the request; the wait then covers the time until
    // the frontmost lookup reports the same window.
    const auto focus = [&](quint64 window) {
        XSetInputFocus(display, Window(window), RevertToParent, CurrentTime);
        XSync(display, False);
        return TestSupport::waitUntil([&] {
            const auto app = frontmost->current();
            return app && app->window == window;
        });
    };

    const struct {
        const char* name;
        std::function<bool(const KeyboardSynthesizer::ContinueCheck&)> post;
    } cases[] = {
        { "a key of the layout",
            [&](const auto& check) { return keyboard->postCharacter(QStringLiteral("q"), check); } },
        { "a key with Shift", [&](const auto& check) { return keyboard->postCharacter(QStringLiteral("Q"), check); } },
        { "Return", [&](const auto& check) { return keyboard->postKey(KeyboardSynthesizer::Key::Return, check); } },
    };
    QString marks;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(focus(targetWindow));
        ASSERT_TRUE(keyboard->beginText());
        // The check moves the focus away and still answers "go on", so the refusal has to come
        // from the keyboard and not from the check. XSync makes sure the server has moved the
        // focus before the key is posted.
        EXPECT_FALSE(c.post([&] {
            XSetInputFocus(display, Window(otherWindow), RevertToParent, CurrentTime);
            XSync(display, False);
            return true;
        }));
        keyboard->endText();

        // Keys arrive in order: once the mark is in, anything leaked before it would be too.
        ASSERT_TRUE(focus(otherWindow));
        ASSERT_TRUE(keyboard->beginText());
        EXPECT_TRUE(keyboard->postCharacter(QStringLiteral("."), [] { return true; }));
        keyboard->endText();
        marks += u'.';
        // Uses "at least", so a leaked key ends the wait too, and the comparison then fails: a
        // leaked "q" would give "q." where "." is expected.
        EXPECT_TRUE(TestSupport::waitUntil([&] { return other.text().size() >= marks.size(); }));
        EXPECT_EQ(other.text(), marks);
    }
    XCloseDisplay(display);
    // The refused keys must not have reached the window they were meant for either.
    EXPECT_EQ(target.text(), QString());
}

} // namespace
