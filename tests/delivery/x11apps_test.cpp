#include "mixedtext.h"
#include "support/testsupport.h"
#include "x11deliverystack.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

// X11 last: its macros clash with Qt and GoogleTest.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

// Real applications from the distribution, under a window manager: a GTK 3 text view, xterm (no clipboard paste
// key) and a terminal that pastes with Ctrl+Shift+V; each gets the mixed text pasted and typed, with no modifier
// held, with Ctrl held and with Shift held, and what arrived is read back byte for byte.
struct Application {
    const char* name;
    QString program;
    QStringList arguments;
    // Terminals run `cat` into this file; the GTK dialog prints its buffer when it is accepted; an editor opens the
    // file and saves it on Ctrl+S.
    enum Kind { Dialog, Terminal, Editor } kind;
    // Only what the row is about: the paste keys of a terminal with a name of its own.
    bool pastedOnly = false;
    bool terminal() const { return kind == Terminal; }
};

enum class Held { Nothing, Ctrl, ShiftKey };

const char* heldName(Held held)
{
    return held == Held::Nothing ? "nothing held" : held == Held::Ctrl ? "Ctrl held" : "Shift held";
}

// The modifier the user holds, pressed through XTest on a connection of the test's own.
class HeldKey {
public:
    explicit HeldKey(Held held)
        : m_display(XOpenDisplay(nullptr))
    {
        if (held != Held::Nothing)
            m_keycode = XKeysymToKeycode(m_display, held == Held::Ctrl ? XK_Control_L : XK_Shift_L);
        press(true);
    }
    ~HeldKey()
    {
        press(false);
        XCloseDisplay(m_display);
    }
    bool isDown() const
    {
        char keys[32] {};
        XQueryKeymap(m_display, keys);
        return m_keycode && (keys[m_keycode / 8] & (1 << (m_keycode % 8)));
    }
    void press(bool down)
    {
        if (!m_keycode)
            return;
        XTestFakeKeyEvent(m_display, m_keycode, down, CurrentTime);
        XSync(m_display, False);
    }

private:
    Display* m_display;
    unsigned int m_keycode = 0;
};

// Waits until the window's client has handled everything sent to it before: it answers _NET_WM_PING in order.
bool caughtUp(quint64 window)
{
    Display* display = XOpenDisplay(nullptr);
    const Window root = DefaultRootWindow(display);
    XSelectInput(display, root, SubstructureNotifyMask | StructureNotifyMask);
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(display, "_NET_WM_PING", False);
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = Window(window);
    event.xclient.message_type = protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(ping);
    event.xclient.data.l[1] = 4711;
    event.xclient.data.l[2] = long(window);
    XSendEvent(display, Window(window), False, NoEventMask, &event);
    XFlush(display);
    const bool answered = TestSupport::waitUntil(
        [&] {
            while (XPending(display)) {
                XEvent reply;
                XNextEvent(display, &reply);
                if (reply.type == ClientMessage && reply.xclient.message_type == protocols
                    && reply.xclient.data.l[1] == 4711)
                    return true;
            }
            return false;
        },
        20000);
    XCloseDisplay(display);
    return answered;
}

class X11ApplicationsTest : public ::testing::TestWithParam<Application>, protected X11DeliveryStack {
protected:
    static void SetUpTestSuite()
    {
        windowManager = new QProcess;
        windowManager->start(QStringLiteral("openbox"), { QStringLiteral("--sm-disable") });
        Display* display = XOpenDisplay(nullptr);
        const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
        TestSupport::waitUntil([&] {
            int count = 0;
            Atom* properties = XListProperties(display, DefaultRootWindow(display), &count);
            bool found = false;
            for (int i = 0; i < count; ++i)
                found = found || properties[i] == check;
            if (properties)
                XFree(properties);
            return found;
        });
        XCloseDisplay(display);
    }
    static void TearDownTestSuite()
    {
        windowManager->kill();
        windowManager->waitForFinished(5000);
        delete windowManager;
        windowManager = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(startDelivery(directory.filePath(QStringLiteral("delivery-receipts.json"))));

        // The terminal would ask before pasting several lines; a user who said "never ask" is what we test.
        const QString config = directory.filePath(QStringLiteral("config/xfce4/terminal"));
        ASSERT_TRUE(QDir().mkpath(config));
        ASSERT_TRUE(TestSupport::writeFile(
            config + QStringLiteral("/terminalrc"), "[Configuration]\nMiscShowUnsafePasteDialog=FALSE\n"));
        // The editor would take the spaces at the ends of lines away when it saves.
        ASSERT_TRUE(TestSupport::writeFile(
            directory.filePath(QStringLiteral("config/kwriterc")), "[KTextEditor Document]\nRemove Spaces=0\n"));
    }

    void TearDown() override { stopDelivery(); }

    std::unique_ptr<QProcess> launch(const Application& application, const QString& output)
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), directory.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        env.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));
        env.insert(QStringLiteral("GDK_BACKEND"), QStringLiteral("x11"));
        env.remove(QStringLiteral("SESSION_MANAGER"));
        process->setProcessEnvironment(env);
        QStringList arguments = application.arguments;
        if (application.terminal())
            arguments << QStringLiteral("sh") << QStringLiteral("-c")
                      << QStringLiteral("stty -echo; exec cat > '%1'").arg(output);
        if (application.kind == Application::Editor) {
            TestSupport::writeFile(output, QByteArray());
            arguments << output;
        }
        // The dialog's text comes from its standard input, which stays open and empty: closing it would replace the
        // text view's buffer whenever the dialog gets round to reading the end.
        process->start(application.program, arguments);
        return process;
    }

    // The window manager names the window active and the server has given it the keyboard: a window of a process
    // that just ended can leave the focus on the pointer's window for a moment.
    bool waitUntilFrontmost(const QProcess& process, const Application& application, const QString& output)
    {
        Display* display = XOpenDisplay(nullptr);
        const bool focused = TestSupport::waitUntil(
            [&] {
                const auto app = frontmost->current();
                Window focus = 0;
                int revert = 0;
                XGetInputFocus(display, &focus, &revert);
                return app && app->pid == process.processId() && focus != None && focus != PointerRoot
                    && (!application.terminal() || QFile::exists(output));
            },
            20000);
        XCloseDisplay(display);
        return focused;
    }

    // Asks the window manager to focus the process's window, as a user's click would: a window that maps while
    // another has just gone may otherwise be left without the focus.
    static void activate(const QProcess& process)
    {
        QProcess::execute(QStringLiteral("xdotool"),
            { QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                QStringLiteral("--pid"), QString::number(process.processId()), QStringLiteral("windowactivate"),
                QStringLiteral("--sync") });
    }

    // Lets the window manager take in that a window has gone before the next one comes.
    void waitUntilGone(QProcess& process)
    {
        const qint64 pid = process.processId();
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
        TestSupport::waitUntil([&] {
            const auto app = frontmost->current();
            return !app || app->pid != pid;
        });
    }

    std::optional<bool> deliver(const QString& text, bool typing)
    {
        typeKeys = typing;
        std::optional<bool> outcome;
        service->deliver(text, QStringLiteral("paste"), std::nullopt, {}, [&](bool delivered) { outcome = delivered; });
        TestSupport::waitUntil([&] { return outcome.has_value(); }, 30000);
        return outcome;
    }

    // Ctrl+S, as the user would press it; the editor writes the file anew.
    QByteArray saveEditor(QProcess& editor, const QString& output)
    {
        const QDateTime before = QFileInfo(output).lastModified();
        TestSupport::waitUntil([] { return false; }, 200);
        QProcess::execute(QStringLiteral("xdotool"), { QStringLiteral("key"), QStringLiteral("ctrl+s") });
        TestSupport::waitUntil([&] { return QFileInfo(output).lastModified() != before; }, 20000);
        TestSupport::waitUntil([] { return false; }, 200);
        const QByteArray saved = TestSupport::readFile(output);
        waitUntilGone(editor);
        return saved;
    }

    // A click on OK accepts the dialog, which then prints its buffer.
    QByteArray acceptDialog(QProcess& dialog)
    {
        Display* display = XOpenDisplay(nullptr);
        const std::optional<FrontmostApp> app = X11FrontmostApplication::frontmostOn(display);
        // GTK works through a long typed text's keymap changes for seconds on a busy machine; a click before it
        // has caught up lands nowhere.
        if (app)
            caughtUp(app->window);
        if (app) {
            XWindowAttributes attributes {};
            XGetWindowAttributes(display, Window(app->window), &attributes);
            int x = 0, y = 0;
            Window child = 0;
            XTranslateCoordinates(display, Window(app->window), DefaultRootWindow(display), attributes.width - 50,
                attributes.height - 28, &x, &y, &child);
            XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
            XTestFakeButtonEvent(display, 1, True, CurrentTime);
            XTestFakeButtonEvent(display, 1, False, CurrentTime);
            XSync(display, False);
        }
        XCloseDisplay(display);
        TestSupport::waitUntil([&] { return dialog.state() == QProcess::NotRunning; }, 30000);
        return dialog.readAllStandardOutput();
    }

    static inline QProcess* windowManager = nullptr;
    QTemporaryDir directory;
};

TEST_P(X11ApplicationsTest, WhatArrivesIsTheTextByteForBytePastedOrTypedWhateverModifierIsHeld)
{
    const Application& application = GetParam();
    QString text = mixedText(120);
    if (!text.endsWith(u'\n'))
        text += u'\n';
    const QByteArray expected = text.toUtf8();

    // A terminal runs through every case, its file growing by one text each time; the dialog is one per case.
    const QString output = directory.filePath(QStringLiteral("arrived.txt"));
    std::unique_ptr<QProcess> terminal;
    QByteArray arrivedSoFar;
    for (const bool typing : { false, true }) {
        if (typing && application.pastedOnly)
            continue;
        for (const Held held : { Held::Nothing, Held::Ctrl, Held::ShiftKey }) {
            const std::string what
                = std::string(application.name) + (typing ? ", typed, " : ", pasted, ") + heldName(held);
            SCOPED_TRACE(what);
            std::unique_ptr<QProcess> dialog;
            const bool launching = !application.terminal() || !terminal;
            if (application.terminal() && !terminal)
                terminal = launch(application, output);
            else if (!application.terminal())
                dialog = launch(application, output);
            QProcess* target = application.terminal() ? terminal.get() : dialog.get();
            if (launching)
                activate(*target);
            ASSERT_TRUE(waitUntilFrontmost(*target, application, output))
                << target->readAllStandardError().toStdString();
            // A window just given the keyboard hands keys to its field once its toolkit has taken in the focus; a
            // user's window has been there for a while when a text arrives.
            if (launching && !application.terminal())
                ASSERT_TRUE(caughtUp(frontmost->current()->window));

            QByteArray arrived;
            {
                HeldKey key(held);
                EXPECT_EQ(deliver(text, typing), true);
                // What the user held is held again once the text is in.
                EXPECT_EQ(key.isDown(), held != Held::Nothing);
                if (application.terminal()) {
                    TestSupport::waitUntil(
                        [&] { return TestSupport::readFile(output).size() >= arrivedSoFar.size() + expected.size(); },
                        5000);
                    TestSupport::waitUntil([] { return false; }, 100);
                    const QByteArray all = TestSupport::readFile(output);
                    arrived = all.mid(arrivedSoFar.size());
                    arrivedSoFar = all;
                }
            }
            if (application.kind == Application::Dialog) {
                arrived = acceptDialog(*dialog);
                waitUntilGone(*dialog);
            } else if (application.kind == Application::Editor) {
                arrived = saveEditor(*dialog, output);
            }
            EXPECT_TRUE(arrived == expected) << TestSupport::firstDifference(arrived, expected).toStdString();
            std::printf("[ matrix ] %s: %s\n", what.c_str(),
                arrived == expected ? "exact" : qPrintable(TestSupport::firstDifference(arrived, expected)));
        }
    }
    if (terminal)
        waitUntilGone(*terminal);
}

std::string testName(size_t index)
{
    static const char* const names[]
        = { "Gtk3TextView", "Xterm", "XtermWithItsOwnClassAndName", "Xfce4Terminal", "KWrite" };
    return names[index];
}

INSTANTIATE_TEST_SUITE_P(Desktop, X11ApplicationsTest,
    ::testing::Values(Application { "GTK 3 text view (zenity)", QStringLiteral("zenity"),
                          { QStringLiteral("--text-info"), QStringLiteral("--editable"), QStringLiteral("--width=600"),
                              QStringLiteral("--height=400") },
                          Application::Dialog },
        Application {
            "xterm", QStringLiteral("xterm"), { QStringLiteral("-u8"), QStringLiteral("-e") }, Application::Terminal },
        // Started with a class and a name of its own, as scratchpad terminals are: still pasted with Shift+Insert.
        Application { "xterm with its own class and name", QStringLiteral("xterm"),
            { QStringLiteral("-class"), QStringLiteral("Scratch"), QStringLiteral("-name"), QStringLiteral("scratch"),
                QStringLiteral("-u8"), QStringLiteral("-e") },
            Application::Terminal, true },
        Application { "xfce4-terminal", QStringLiteral("xfce4-terminal"),
            { QStringLiteral("--disable-server"), QStringLiteral("-x") }, Application::Terminal },
        // KDE Frameworks 5's editor: characters beyond the BMP do not get through its keys, so they are pasted.
        Application { "KWrite", QStringLiteral("kwrite"), {}, Application::Editor }),
    [](const ::testing::TestParamInfo<Application>& info) { return testName(info.index); });

} // namespace
