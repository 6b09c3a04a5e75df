// tessory_bench_delivery_apptyping [RUNS] [CHARACTERS]: types a mixed text (default 300 characters) key by key into
// real applications under openbox on a private Xvfb, RUNS times each (default 3): xterm (which answers no ping,
// running `cat` into a file) and a GTK 3 text view (zenity, read back when its OK is clicked). Prints characters a
// second beside Tessory's own pace (50 ms, then 12 ms a character) and whether every byte arrived.
#include "mixedtext.h"
#include "support/testenvironment.h"
#include "support/testsupport.h"
#include "support/xvfbserver.h"
#include "x11deliverystack.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

// X11 last: its macros clash with Qt.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

// xdotool does the waiting: search --sync blocks until the process has a visible window,
// windowactivate --sync until that window is active. The process must already be started, since
// the window is looked up by pid.
void activate(const QProcess& process)
{
    QProcess::execute(QStringLiteral("xdotool"),
        { QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
            QString::number(process.processId()), QStringLiteral("windowactivate"), QStringLiteral("--sync") });
}

// The exit status of xdotool is not looked at, so this is the check that the application really
// came to the front. No frontmost application counts as not there yet; false after 20 s.
bool frontmostIs(X11DeliveryStack& stack, const QProcess& process)
{
    return TestSupport::waitUntil(
        [&] {
            const auto app = stack.frontmost->current();
            return app && app->pid == process.processId();
        },
        20000);
}

// A click on the dialog's OK, once the dialog has answered a ping sent after the last key.
QByteArray acceptDialog(QProcess& dialog)
{
    Display* display = XOpenDisplay(nullptr);
    const std::optional<FrontmostApp> app = X11FrontmostApplication::frontmostOn(display);
    if (app) {
        TestSupport::waitUntil([] { return false; }, 500);
        XWindowAttributes attributes {};
        XGetWindowAttributes(display, Window(app->window), &attributes);
        int x = 0, y = 0;
        Window child = 0;
        // The button is found by position: 50 pixels left of the right edge and 28 above the
        // bottom, so (350, 272) in a window of 400 by 300. XTest's motion event takes root
        // coordinates, hence the translation. Another button layout would need other offsets.
        XTranslateCoordinates(display, Window(app->window), DefaultRootWindow(display), attributes.width - 50,
            attributes.height - 28, &x, &y, &child);
        XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
        XTestFakeButtonEvent(display, 1, True, CurrentTime);
        XTestFakeButtonEvent(display, 1, False, CurrentTime);
        XSync(display, False);
    }
    XCloseDisplay(display);
    // The text is read once the dialog has exited, when its output is complete. Without a
    // frontmost window nothing is clicked and the wait runs its full 30 s.
    TestSupport::waitUntil([&] { return dialog.state() == QProcess::NotRunning; }, 30000);
    return dialog.readAllStandardOutput();
}

// The time runs from the deliver call to its completion callback. A delivery that reports failure
// and one without an answer within 120 s both give -1, which main tells apart from a time by ms >
// 0.
double typeMs(X11DeliveryStack& stack, const QString& text)
{
    std::optional<bool> outcome;
    QElapsedTimer timer;
    timer.start();
    stack.service->deliver(text, QStringLiteral("keyboard"), std::nullopt, {}, [&](bool d) { outcome = d; });
    TestSupport::waitUntil([&] { return outcome.has_value(); }, 120000);
    return outcome.value_or(false) ? double(timer.nsecsElapsed()) / 1e6 : -1;
}

struct Result {
    double perSecond = 0;
    bool exact = false;
};

// The results come by value so that sorting leaves the caller's order alone. They must not be
// empty, which main ensures with at least one run. The median is the element at size / 2: index 1
// of 3 runs, index 2 (the upper middle) of 4.
void print(const char* name, std::vector<Result> results, double pace)
{
    std::sort(
        results.begin(), results.end(), [](const Result& a, const Result& b) { return a.perSecond < b.perSecond; });
    const auto exact = std::count_if(results.begin(), results.end(), [](const Result& r) { return r.exact; });
    std::printf("%-22s characters a second over %zu runs (min / median / max): %.1f / %.1f / %.1f, %.2f / %.2f / "
                "%.2f of the pace; exact %lld of %zu\n",
        name, results.size(), results.front().perSecond, results[results.size() / 2].perSecond,
        results.back().perSecond, results.front().perSecond / pace, results[results.size() / 2].perSecond / pace,
        results.back().perSecond / pace, qlonglong(exact), results.size());
}

} // namespace

int main(int argc, char** argv)
{
    TestEnvironment environment;
    XvfbServer xvfb;
    if (!xvfb.start()) {
        std::fprintf(stderr, "could not start Xvfb: %s\n", qPrintable(xvfb.errorString()));
        return 1;
    }
    // Both variables must be set before QApplication, which connects to the display as it is
    // constructed. xvfb is declared earlier than app, so the server outlives that connection.
    qputenv("DISPLAY", xvfb.displayName().toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const int characters = argc > 2 ? std::max(1, std::atoi(argv[2])) : 300;
    QProcess windowManager;
    windowManager.start(QStringLiteral("openbox"), { QStringLiteral("--sm-disable") });
    TestSupport::waitUntil([] { return false; }, 1000);

    QTemporaryDir directory;
    X11DeliveryStack stack;
    if (!stack.startDelivery(directory.filePath(QStringLiteral("receipts.json")))) {
        std::fprintf(stderr, "no delivery on this display\n");
        return 1;
    }
    stack.typeKeys = true;
    // The terminal line stays in canonical mode, where cat receives a line once its newline is
    // typed. Without a final newline the last line would not reach the file.
    QString text = mixedText(characters);
    if (!text.endsWith(u'\n'))
        text += u'\n';
    const qsizetype clusters = graphemeClusters(text).size();
    // The pace counts 50 ms once and 12 ms a cluster: 300 clusters take 3650 ms, so 82.2 a second.
    const double pace = double(clusters) / ((50.0 + 12.0 * double(clusters)) / 1000.0);
    std::printf("%lld characters; Tessory's pace %.1f characters a second\n", qlonglong(clusters), pace);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    env.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));
    env.insert(QStringLiteral("GDK_BACKEND"), QStringLiteral("x11"));

    std::vector<Result> xterm, gtk;
    const QString output = directory.filePath(QStringLiteral("xterm.txt"));
    for (int run = 0; run < runs; ++run) {
        // The shell creates the file when it sets up the redirection, so its existence below tells
        // that this run's cat is about to read. A file left from the last run would say so too
        // early.
        QFile::remove(output);
        QProcess terminal;
        terminal.setProcessEnvironment(env);
        terminal.start(QStringLiteral("xterm"),
            { QStringLiteral("-u8"), QStringLiteral("-e"), QStringLiteral("sh"), QStringLiteral("-c"),
                QStringLiteral("stty -echo; exec cat > '%1'").arg(output) });
        activate(terminal);
        if (!frontmostIs(stack, terminal) || !TestSupport::waitUntil([&] { return QFile::exists(output); })) {
            std::fprintf(stderr, "xterm did not come up\n");
            return 1;
        }
        const double ms = typeMs(stack, text);
        // Delivery can complete before cat has written the last bytes. The size is compared in
        // UTF-8 bytes, as the file holds them, and this wait is outside the measured time.
        TestSupport::waitUntil([&] { return TestSupport::readFile(output).size() >= text.toUtf8().size(); }, 5000);
        xterm.push_back({ double(clusters) / (ms / 1000.0), ms > 0 && TestSupport::readFile(output) == text.toUtf8() });
        terminal.kill();
        terminal.waitForFinished();

        QProcess dialog;
        dialog.setProcessEnvironment(env);
        dialog.start(QStringLiteral("zenity"), { QStringLiteral("--text-info"), QStringLiteral("--editable") });
        activate(dialog);
        if (!frontmostIs(stack, dialog)) {
            std::fprintf(stderr, "zenity did not come up\n");
            return 1;
        }
        TestSupport::waitUntil([] { return false; }, 500);
        const double gtkMs = typeMs(stack, text);
        const QByteArray arrived = acceptDialog(dialog);
        gtk.push_back({ double(clusters) / (gtkMs / 1000.0), gtkMs > 0 && arrived == text.toUtf8() });
        if (arrived != text.toUtf8())
            std::printf("zenity: %s\n", qPrintable(TestSupport::firstDifference(arrived, text.toUtf8())));
    }
    print("xterm", xterm, pace);
    print("GTK 3 text view", gtk, pace);
    stack.stopDelivery();
    windowManager.kill();
    windowManager.waitForFinished();
    return 0;
}
