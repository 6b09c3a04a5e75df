/*
 * Drives the composed Wayland input backend end to end and judges it by what other processes see.
 * The fixture shares one sway session and one backend among its tests, while each test builds its
 * own permission status and delivery service on top. Text goes through deliver() into a focused
 * probe process that mirrors its field into a file, and the test polls that file until it equals
 * the text sent. Clipboard content is read back by a separate reader process while this process
 * keeps its event loop turning. WAYLAND_DISPLAY has to be set before the backend is built, and the
 * last test brings its own session because it stops the compositor.
 */
#include "delivery/permissionstatus.h"
#include "delivery/textinputservice.h"
#include "platform/clock.h"
#include "platform/wayland/waylandbackend.h"
#include "platform/wayland/waylandclipboard.h"
#include "platform/wayland/waylandconnection.h"
#include "platform/wayland/waylandkeymap.h"
#include "support/swaysession.h"
#include "support/testsupport.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <wayland/virtual-keyboard-unstable-v1-client-protocol.h>

#include <memory>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

namespace {

// The virtual-keyboard backend as waylandBackend() composes it, against a headless sway: keymaps changed in the
// middle of a text (more distinct characters than one keymap holds), the paste shortcuts with their explicit
// modifiers, a Control held on another keyboard, the data-control clipboard serving large texts and images until
// another owner replaces it, and a compositor that goes away.
QString tool()
{
    return TestSupport::buildPath(QStringLiteral("tests/support/tessory_wayland_tool"));
}

// Far more distinct characters than one keymap holds, with joined emoji, stacked combining marks, line feeds and
// tabs spread through it, so several keymap changes fall between and next to multi-code-point clusters.
QString wideText()
{
    // The ideographs step by 7 code points from U+4E00, so all 450 differ. The extras are appended
    // after the ideograph of their round: the emoji family 13 times, the stacked marks 11 times,
    // the line feed 5 times and the tab with Å 4 times. Round 0 matches every condition, so all
    // the extras already meet at the start of the text.
    QString text;
    for (int i = 0; i < 450; ++i) {
        text += QChar(0x4e00 + 7 * i);
        if (i % 37 == 0)
            text += QStringLiteral("👨‍👩‍👧‍👦");
        if (i % 41 == 0)
            text += QStringLiteral("e\u0301\u0323");
        if (i % 97 == 0)
            text += QStringLiteral("\n");
        if (i % 113 == 0)
            text += QStringLiteral("\tÅ");
    }
    return text;
}

// The user's own keyboard, on a connection of its own: it pressed a key and has Caps Lock locked.
class CapsLockedKeyboard {
public:
    // Locking happens entirely in the constructor. Each early return leaves m_locked false, so a
    // caller has to check isLocked() before relying on the lock.
    CapsLockedKeyboard()
        : m_connection(QString())
    {
        if (!m_connection.virtualKeyboardManager() || !m_connection.seat())
            return;
        m_keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(
            m_connection.virtualKeyboardManager(), m_connection.seat());
        // The keymap has to be uploaded before the first key, because the compositor interprets
        // keys through it.
        const QByteArray keymap = WaylandKeymap().text();
        const int fd = memfd_create("test-keymap", MFD_CLOEXEC);
        // The size is one more than the text so that the terminating NUL, which QByteArray keeps
        // behind its data, goes into the file too. The same size is announced with the descriptor
        // below.
        if (write(fd, keymap.constData(), size_t(keymap.size() + 1)) != keymap.size() + 1)
            return;
        zwp_virtual_keyboard_v1_keymap(m_keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, uint32_t(keymap.size() + 1));
        // libwayland duplicates a descriptor when it queues the request, so ours can be closed
        // before anything has been flushed.
        close(fd);
        // A key makes it the seat's keyboard, as a user's typing does; Shift types nothing.
        zwp_virtual_keyboard_v1_key(m_keyboard, 1, WaylandKeymap::shiftKey, WL_KEYBOARD_KEY_STATE_PRESSED);
        zwp_virtual_keyboard_v1_key(m_keyboard, 2, WaylandKeymap::shiftKey, WL_KEYBOARD_KEY_STATE_RELEASED);
        // Bit 1 is the Lock modifier, after Shift on bit 0. It is passed below as the locked mask,
        // with nothing depressed or latched, so it stays in force without any key being held.
        const uint32_t lock = 1u << 1;
        zwp_virtual_keyboard_v1_modifiers(m_keyboard, 0, 0, lock, 0);
        // The requests above are only queued until now. The result of the sync decides whether the
        // lock counts as set.
        m_locked = m_connection.sync();
    }
    ~CapsLockedKeyboard()
    {
        // The body runs before the members are destroyed, so the keyboard proxy goes while
        // m_connection still exists. The pointer is null when the manager or the seat was missing.
        if (m_keyboard)
            zwp_virtual_keyboard_v1_destroy(m_keyboard);
    }
    bool isLocked() const { return m_locked; }

private:
    WaylandConnection m_connection;
    zwp_virtual_keyboard_v1* m_keyboard = nullptr;
    bool m_locked = false;
};

// Session and backend are static and live for the whole suite, so clipboard contents and change
// counts carry over from one test to the next. Tests therefore compare counts with a value taken
// beforehand, not with a fixed number.
class WaylandBackendTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        session = new SwaySession;
        // A failed assertion returns from this function at once, so the environment variable and
        // the backend are set up only after a successful start.
        ASSERT_TRUE(session->start()) << session->errorString().toStdString();
        // The backend connects where WAYLAND_DISPLAY says, as it does in a desktop session.
        qputenv("WAYLAND_DISPLAY", (session->runtimeDirectory() + u'/' + session->waylandDisplay()).toLocal8Bit());
        backend = new InputBackend(waylandBackend(QStringLiteral("test")));
    }
    static void TearDownTestSuite()
    {
        // The backend goes first, while the compositor it is connected to is still running.
        delete backend;
        backend = nullptr;
        delete session;
        session = nullptr;
    }

    void SetUp() override
    {
        ASSERT_NE(session, nullptr);
        permission = std::make_unique<PermissionStatus>(backend->permission, Clock::system());
        TextInputService::Dependencies dependencies;
        dependencies.permission = permission.get();
        dependencies.journalPath = directory.filePath(QStringLiteral("delivery-receipts.json"));
        // The setting is read through this at the time of the call, so a test can change typeKeys
        // after SetUp() and still affect the service.
        dependencies.typeKeysSetting = [this] { return typeKeys; };
        service = std::make_unique<TextInputService>(*backend, dependencies);
        bool checked = false;
        // The coroutine reaches permission and checked through the lambda's captures, which live
        // in the lambda object and not in the coroutine frame. It therefore needs a name and has
        // to outlive the refresh; a temporary would be gone at the first suspension.
        auto check = [&]() -> QCoro::Task<void> {
            co_await permission->refreshPermissionStatus();
            checked = true;
        };
        check();
        ASSERT_TRUE(TestSupport::waitUntil([&] { return checked; }));
        ASSERT_TRUE(permission->canPostEvents());
    }

    // Turns the service's callback into a return value by running the event loop until it has been
    // called. The result is empty if the callback never came within the wait, so comparing it with
    // true fails both for a refused delivery and for a missing answer.
    std::optional<bool> deliver(const QString& text, const std::optional<QString>& mode = std::nullopt)
    {
        std::optional<bool> outcome;
        service->deliver(text, mode, std::nullopt, {}, [&](bool delivered) { outcome = delivered; });
        TestSupport::waitUntil([&] { return outcome.has_value(); }, 60000);
        return outcome;
    }

    // A focused probe field on the given Qt platform; its text is mirrored into `output`.
    QProcess* startProbe(const QString& platform, const QString& output)
    {
        // Starts from the session's environment and overrides only the Qt platform, so the same
        // program serves as a native Wayland client with "wayland" and as an X11 client under
        // Xwayland with "xcb".
        QProcessEnvironment env = session->environment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        QProcess* probe = session->launch(
            session->reachableProgram(TestSupport::buildPath(QStringLiteral("tests/delivery/tessory_probe"))),
            { QStringLiteral("--output"), output }, env);
        if (!probe || !session->focus(probe->processId()))
            return nullptr;
        // Output is collected across polls because the word may arrive in pieces. Null is returned
        // when launching, focusing or this report fails, so a caller with a probe in hand can send
        // keys straight away.
        QByteArray said;
        const bool focused = TestSupport::waitUntil([&] {
            said += probe->readAllStandardOutput();
            return said.contains("focused");
        });
        return focused ? probe : nullptr;
    }

    // Runs the test's own reader without blocking this event loop, which serves our own selection meanwhile.
    SwaySession::Run readSelection(const QString& mimeType)
    {
        SwaySession::Run run;
        QProcess* reader
            = session->launch(session->reachableProgram(tool()), { QStringLiteral("read-selection"), mimeType });
        if (!reader)
            return run;
        TestSupport::waitUntil([&] {
            run.output += reader->readAllStandardOutput();
            return reader->state() == QProcess::NotRunning;
        });
        // Output can still arrive between the last read in the loop and the exit, so the pipe is
        // drained once more. The exit code is taken over only after a normal exit; otherwise run
        // keeps its initial value.
        run.output += reader->readAllStandardOutput();
        run.error = reader->readAllStandardError();
        if (reader->state() == QProcess::NotRunning && reader->exitStatus() == QProcess::NormalExit)
            run.exitCode = reader->exitCode();
        return run;
    }

    static SwaySession* session;
    static InputBackend* backend;
    QTemporaryDir directory;
    bool typeKeys = true;
    // Members are destroyed in reverse order, so the service goes before the permission status
    // whose raw pointer it was given. Keep this order.
    std::unique_ptr<PermissionStatus> permission;
    std::unique_ptr<TextInputService> service;
};

SwaySession* WaylandBackendTest::session = nullptr;
InputBackend* WaylandBackendTest::backend = nullptr;

TEST_F(WaylandBackendTest, IsGrantedAndNamesWhyItWasChosen)
{
    // Asks the backend directly, while the last expectation goes through PermissionStatus, so both
    // the facts and their rendering as a diagnostic line are covered. The reason is the string
    // handed to waylandBackend() when the suite was set up.
    const PermissionFacts facts = backend->permission->check();
    EXPECT_TRUE(facts.granted);
    EXPECT_EQ(facts.input, QStringLiteral("wayland"));
    EXPECT_EQ(facts.reason, QStringLiteral("test"));
    EXPECT_TRUE(facts.displayReachable);
    EXPECT_TRUE(permission->permissionDiagnostics().contains(QStringLiteral("input=wayland reason=\"test\" display=")))
        << permission->permissionDiagnostics().toStdString();
}

TEST_F(WaylandBackendTest, TypesTextNeedingSeveralKeymapsExactlyIntoQtWaylandAndXwaylandFields)
{
    const QString text = wideText();
    for (const QString& platform : { QStringLiteral("wayland"), QStringLiteral("xcb") }) {
        SCOPED_TRACE(platform.toStdString());
        const QString output = session->workDirectory() + QStringLiteral("/wide-%1.txt").arg(platform);
        QProcess* probe = startProbe(platform, output);
        ASSERT_NE(probe, nullptr) << session->logText().toStdString();
        EXPECT_EQ(deliver(text), true);
        // Delivery reports success before the probe has necessarily handled every key, hence the
        // polling. The comparison after it repeats the check so that a failure prints both texts.
        EXPECT_TRUE(TestSupport::waitUntil([&] { return TestSupport::readFile(output) == text.toUtf8(); }));
        EXPECT_EQ(QString::fromUtf8(TestSupport::readFile(output)), text);
        probe->kill();
        probe->waitForFinished();
    }
}

TEST_F(WaylandBackendTest, ControlHeldOnAnotherKeyboardNeverReachesTheKeysSent)
{
    const QString output = session->workDirectory() + QStringLiteral("/held.txt");
    QProcess* probe = startProbe(QStringLiteral("wayland"), output);
    ASSERT_NE(probe, nullptr);
    QProcess* hold = session->launch(session->reachableProgram(tool()), { QStringLiteral("hold-ctrl") });
    ASSERT_NE(hold, nullptr);
    QByteArray said;
    // Control has to be down before the text is delivered, or the test would pass without having
    // tested anything.
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        said += hold->readAllStandardOutput();
        return said.contains("held");
    }));
    // With Control leaking in, a and v would select all and paste instead of typing.
    const QString text = QStringLiteral("vav Ava\tä 日\n");
    EXPECT_EQ(deliver(text), true);
    EXPECT_TRUE(TestSupport::waitUntil([&] { return TestSupport::readFile(output) == text.toUtf8(); }));
    EXPECT_EQ(QString::fromUtf8(TestSupport::readFile(output)), text);
    hold->closeWriteChannel();
    probe->kill();
    probe->waitForFinished();
}

TEST_F(WaylandBackendTest, CapsLockLockedOnAnotherKeyboardLeavesTheLettersAsSent)
{
    for (const QString& platform : { QStringLiteral("wayland"), QStringLiteral("xcb") }) {
        SCOPED_TRACE(platform.toStdString());
        const QString output = session->workDirectory() + QStringLiteral("/caps-%1.txt").arg(platform);
        QProcess* probe = startProbe(platform, output);
        ASSERT_NE(probe, nullptr);
        // Created anew for each platform once the probe has focus, and destroyed at the end of the
        // round, so the lock of one round does not come from the keyboard of another.
        CapsLockedKeyboard user;
        ASSERT_TRUE(user.isLocked());
        // Holds letters in both cases, ASCII and beyond, so a lock that changed the case in either
        // direction would show in the file.
        const QString text = QStringLiteral("aBc Éé ßẞ xY");
        EXPECT_EQ(deliver(text), true);
        EXPECT_TRUE(TestSupport::waitUntil([&] { return TestSupport::readFile(output) == text.toUtf8(); }));
        EXPECT_EQ(QString::fromUtf8(TestSupport::readFile(output)), text);
        probe->kill();
        probe->waitForFinished();
    }
}

TEST_F(WaylandBackendTest, PastesWithControlVAndShiftInsert)
{
    // With typing switched off and the mode "paste", the first text goes through the whole
    // service. The second bypasses it and uses the backend's clipboard and keyboard directly, to
    // choose Shift+Insert.
    typeKeys = false;
    const QString output = session->workDirectory() + QStringLiteral("/pasted.txt");
    QProcess* probe = startProbe(QStringLiteral("wayland"), output);
    ASSERT_NE(probe, nullptr);
    const QString first = QStringLiteral("Pasted 日本 😀👍🏽\n\tline");
    EXPECT_EQ(deliver(first, QStringLiteral("paste")), true);
    EXPECT_TRUE(TestSupport::waitUntil([&] { return TestSupport::readFile(output) == first.toUtf8(); }));

    const QString second = QStringLiteral(" + Shift+Insert");
    // The clipboard has to hold the new text before the shortcut is posted, since the probe
    // fetches it when the keys arrive. The cursor stands after the first text, so the file ends up
    // with both in a row.
    ASSERT_TRUE(backend->clipboard->setText(second));
    ASSERT_TRUE(backend->keyboard->postPasteShortcut(PasteShortcut::ShiftInsert, [] { return true; }));
    EXPECT_TRUE(TestSupport::waitUntil([&] { return TestSupport::readFile(output) == (first + second).toUtf8(); }))
        << TestSupport::readFile(output).toStdString();
    probe->kill();
    probe->waitForFinished();
}

TEST_F(WaylandBackendTest, ClipboardServesLargeTextsAndImagesUntilAnotherOwnerTakesIt)
{
    auto* clipboard = dynamic_cast<WaylandClipboard*>(backend->clipboard.get());
    ASSERT_NE(clipboard, nullptr);

    // A mebibyte: sixteen times what a pipe holds, so it is served while the event loop runs.
    QByteArray large;
    for (int i = 0; large.size() < 1024 * 1024; ++i)
        large += QStringLiteral("%1 日本語 😀👍🏽 e\u0301\n").arg(i).toUtf8();
    const quint64 before = clipboard->changeCount();
    ASSERT_TRUE(clipboard->setText(QString::fromUtf8(large)));
    // Taking the selection ourselves moves the count by exactly one. Further down another client's
    // selection is only required to raise it.
    EXPECT_EQ(clipboard->changeCount(), before + 1);
    for (const QString& type : WaylandClipboard::textTypes()) {
        const SwaySession::Run read = readSelection(type);
        EXPECT_EQ(read.exitCode, 0) << type.toStdString() << ": " << read.error.toStdString();
        // Compared as a plain condition so that a mismatch prints the type and the size instead of
        // a mebibyte of text.
        EXPECT_TRUE(read.output == large) << type.toStdString() << ": " << read.output.size() << " bytes";
    }
    EXPECT_TRUE(clipboard->setPrimaryText(QStringLiteral("primary")));

    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(image.save(&buffer, "JPEG"));
    // Bytes that do not decode as an image are refused, whatever type is claimed for them.
    EXPECT_FALSE(clipboard->setImage(QByteArray("not an image"), QStringLiteral("image/png")));
    ASSERT_TRUE(clipboard->setImage(jpeg, QStringLiteral("image/jpeg")));
    // The JPEG has to come back byte for byte. The clipboard was given no PNG but offers one as
    // well, which is decoded here and compared by its 64 by 48 size.
    EXPECT_EQ(readSelection(QStringLiteral("image/jpeg")).output, jpeg);
    const QImage png = QImage::fromData(readSelection(QStringLiteral("image/png")).output, "PNG");
    EXPECT_EQ(png.size(), image.size());

    // Another owner: the count moves on its selection, and what it offers is read through our own reader.
    const quint64 ours = clipboard->changeCount();
    const QByteArray theirs = QStringLiteral("from another client 日本").toUtf8();
    QProcess* copy = session->launch(QStringLiteral("wl-copy"),
        { QStringLiteral("--foreground"), QStringLiteral("--type"), QStringLiteral("text/plain;charset=utf-8") });
    ASSERT_NE(copy, nullptr);
    copy->write(theirs);
    // wl-copy reads its input to the end before it offers anything, so the channel has to be
    // closed. With --foreground it stays our child process and keeps owning the selection until it
    // is killed.
    copy->closeWriteChannel();
    EXPECT_TRUE(TestSupport::waitUntil([&] { return clipboard->changeCount() > ours; }));
    EXPECT_EQ(clipboard->readText(), QString::fromUtf8(theirs));
    EXPECT_EQ(readSelection(QStringLiteral("text/plain;charset=utf-8")).output, theirs);
    copy->kill();
}

TEST(WaylandBackend, ACompositorThatGoesAwayMakesThePermissionNotGranted)
{
    SwaySession session;
    ASSERT_TRUE(session.start()) << session.errorString().toStdString();
    qputenv("WAYLAND_DISPLAY", (session.runtimeDirectory() + u'/' + session.waylandDisplay()).toLocal8Bit());
    // Declared after the session, so it is also destroyed before it. The display variable is read
    // while connecting and has to point at this session by now.
    const InputBackend backend = waylandBackend(QStringLiteral("test"));
    ASSERT_TRUE(backend.permission->check().granted);

    session.stop();
    // The loss is noticed through the connection and not at the moment of stop(), hence the
    // polling. After that, posting a key and setting the clipboard must return false instead of
    // blocking or crashing.
    EXPECT_TRUE(TestSupport::waitUntil([&] { return !backend.permission->check().granted; }));
    EXPECT_FALSE(backend.permission->check().displayReachable);
    EXPECT_FALSE(backend.keyboard->postKey(KeyboardSynthesizer::Key::Return, [] { return true; }));
    EXPECT_FALSE(backend.clipboard->setText(QStringLiteral("nowhere")));
    EXPECT_EQ(PermissionStatus::missingPermissionText(backend.permission->check(), true)
                  .contains(QStringLiteral("无法连接 Wayland 合成器")),
        true);
}

} // namespace
