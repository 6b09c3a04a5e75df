// Prints how fast and how exactly text reaches a Qt text field on a private Xvfb: Tessory's typing and paste
// against `xdotool type` on the same display. Figures only, no assertions.
#include "benchdelivery.h"
#include "delivery/graphemeclusters.h"
#include "delivery/textinputservice.h"
#include "mixedtext.h"
#include "platform/clock.h"
#include "platform/x11/x11clipboard.h"
#include "platform/x11/x11frontmostapplication.h"
#include "platform/x11/x11keyboardsynthesizer.h"
#include "platform/x11/x11permissionprobe.h"
#include "support/testenvironment.h"
#include "support/testsupport.h"
#include "support/xvfbserver.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

namespace {

QString probeProgram()
{
    return QStringLiteral(TESSORY_PROBE_PATH);
}

// A probe process for the length of a scope. The constructor returns once its window is in front,
// or when the wait has run out, which is not reported; the text of its field is then read back
// from the file at path.
class Probe {
public:
    Probe(const QString& path, int busyMs)
        : m_path(path)
    {
        // Paths are used again from case to case; an old file would be read as this probe's text.
        QFile::remove(path);
        m_process.start(
            probeProgram(), { QStringLiteral("--output"), path, QStringLiteral("--busy-ms"), QString::number(busyMs) });
        X11FrontmostApplication frontmost;
        TestSupport::waitUntil([&] {
            const auto app = frontmost.current();
            return app && app->pid == m_process.processId();
        });
    }
    ~Probe()
    {
        m_process.kill();
        m_process.waitForFinished();
    }
    QString text() const { return QString::fromUtf8(TestSupport::readFile(m_path)); }
    // Waits until the text stops changing.
    QString settledText(int quietMs = 1000) const
    {
        // The quiet period starts again at each change, so the result is a text that looked the
        // same for quietMs, with looks about 100 ms apart.
        QString last = text();
        QElapsedTimer quiet;
        quiet.start();
        while (quiet.elapsed() < quietMs) {
            TestSupport::waitUntil([] { return false; }, 100);
            const QString now = text();
            if (now != last) {
                last = now;
                quiet.restart();
            }
        }
        return last;
    }

private:
    QString m_path;
    QProcess m_process;
};

// Characters that arrived in order: the longest common subsequence of grapheme clusters.
int charactersRight(const QString& expected, const QString& arrived)
{
    const QStringList a = graphemeClusters(expected), b = graphemeClusters(arrived);
    // Two rows of the usual table are enough, as a row needs just the one above it. Index 0 stays
    // 0 in both and stands for an empty arrived text. For expected abc and arrived acb the rows
    // are 1 1 1, 1 1 2 and 1 2 2, so 2 characters are right. A lost character therefore costs one,
    // not the rest of the text.
    QList<int> previous(b.size() + 1, 0), current(b.size() + 1, 0);
    for (qsizetype i = 1; i <= a.size(); ++i) {
        for (qsizetype j = 1; j <= b.size(); ++j)
            current[j] = a[i - 1] == b[j - 1] ? previous[j - 1] + 1 : qMax(previous[j], current[j - 1]);
        // After the swap previous holds the finished row, which is why the answer is read from it;
        // the stale values left in current are overwritten in the next round.
        std::swap(previous, current);
    }
    return previous[b.size()];
}

// The key toggles, so it is pressed only when the state differs from the wanted one.
void setCapsLock(X11KeyboardSynthesizer& keyboard, bool locked)
{
    if (keyboard.capsLockLocked() != locked)
        QProcess::execute(QStringLiteral("xdotool"), { QStringLiteral("key"), QStringLiteral("Caps_Lock") });
}

struct Figures {
    double seconds = 0;
    int right = 0;
};

// Timed from the deliver call to its completion callback; the wait for the field to settle comes
// after the clock is read. The callback's verdict is ignored, since the comparison with the
// field's text shows what arrived.
Figures tessoryTypes(TextInputService& service, const QString& text, const QString& path, int busyMs)
{
    Probe probe(path, busyMs);
    // A plain event loop, as in the application: timers fire on time.
    QEventLoop loop;
    QElapsedTimer timer;
    timer.start();
    service.deliver(text, QStringLiteral("keyboard"), std::nullopt, {}, [&](bool) { loop.quit(); });
    loop.exec();
    const double seconds = timer.nsecsElapsed() / 1e9;
    return { seconds, charactersRight(text, probe.settledText()) };
}

// The delay of 12 ms matches the 12 ms a character in the floor that main prints. execute blocks
// until xdotool has exited, and -- keeps a text that starts with a dash from being taken as an
// option.
Figures xdotoolTypes(const QString& text, const QString& path, int busyMs)
{
    Probe probe(path, busyMs);
    QElapsedTimer timer;
    timer.start();
    QProcess::execute(QStringLiteral("xdotool"),
        { QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("12"), QStringLiteral("--"), text });
    const double seconds = timer.nsecsElapsed() / 1e9;
    return { seconds, charactersRight(text, probe.settledText()) };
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
    qputenv("DISPLAY", xvfb.displayName().toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    QTemporaryDir directory;

    // Kept under its own type as well, because main drives it directly for the single-key figure,
    // the spare keycodes and Caps Lock.
    auto keyboard = std::make_shared<X11KeyboardSynthesizer>();
    InputBackend backend { keyboard, std::make_shared<X11Clipboard>(), std::make_shared<X11FrontmostApplication>(),
        std::make_shared<X11PermissionProbe>() };
    BenchDelivery delivery(backend, directory.filePath(QStringLiteral("receipts.json")));
    TextInputService& service = delivery.service;

    {
        Probe probe(directory.filePath(QStringLiteral("focus.txt")), 0);
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < 1000; ++i)
            backend.frontmost->current();
        std::printf("frontmost query: %.3f ms each\n", timer.nsecsElapsed() / 1e6 / 1000);
        // The server is held for each key while the focus is looked at again: what that costs the typing, and every
        // other client for as long.
        keyboard->beginText();
        int posted = 0;
        timer.restart();
        // The check handed to each key simply answers true, and posted counts the keys the
        // synthesizer reports as sent.
        for (int i = 0; i < 1000; ++i)
            posted += keyboard->postCharacter(QStringLiteral("a"), [] { return true; }) ? 1 : 0;
        std::printf("a typed key, the focus looked at with the server held: %.3f ms each (%d of 1000 posted)\n",
            timer.nsecsElapsed() / 1e6 / 1000, posted);
        keyboard->endText();
    }

    const QString text = mixedText(1000);
    const int characters = int(graphemeClusters(text).size());
    // The pace that both typists are held against: 50 ms once and 12 ms a character, so 12.05 s
    // for 1000. A ratio of 1.0 means no time lost beyond it.
    const double floorSeconds = (50 + 12.0 * characters) / 1000.0;
    std::printf("display %s, %d spare keycodes, text of %d characters (%lld code points), floor %.3f s\n",
        qPrintable(xvfb.displayName()), keyboard->spareKeycodeCount(), characters, qlonglong(text.toUcs4().size()),
        floorSeconds);
    std::printf("%-22s %-10s %10s %8s %12s\n", "case", "typist", "seconds", "ratio", "right");
    const struct {
        const char* name;
        int busyMs;
        bool caps;
    } cases[] = { { "idle", 0, false }, { "busy (8 ms a key)", 8, false }, { "Caps Lock locked", 0, true } };
    for (const auto& c : cases) {
        setCapsLock(*keyboard, c.caps);
        const Figures ours = tessoryTypes(service, text, directory.filePath(QStringLiteral("ours.txt")), c.busyMs);
        std::printf("%-22s %-10s %10.3f %8.3f %7d/%d\n", c.name, "tessory", ours.seconds, ours.seconds / floorSeconds,
            ours.right, characters);
        // Set again for the second typist, so that both start from the same lock state whatever
        // the first left behind.
        setCapsLock(*keyboard, c.caps);
        const Figures theirs = xdotoolTypes(text, directory.filePath(QStringLiteral("theirs.txt")), c.busyMs);
        std::printf("%-22s %-10s %10.3f %8.3f %7d/%d\n", c.name, "xdotool", theirs.seconds,
            theirs.seconds / floorSeconds, theirs.right, characters);
        setCapsLock(*keyboard, false);
    }

    // A 1 MiB paste: deliver to completion, less the 80 ms the target is given to read the clipboard.
    delivery.typeKeys = false;
    const QString mebibyte(1048576, u'a');
    {
        Probe probe(directory.filePath(QStringLiteral("paste.txt")), 0);
        std::optional<bool> outcome;
        QEventLoop loop;
        QElapsedTimer timer;
        timer.start();
        service.deliver(mebibyte, QStringLiteral("paste"), std::nullopt, {}, [&](bool delivered) {
            outcome = delivered;
            loop.quit();
        });
        loop.exec();
        // The fixed wait is taken off, so 95 ms on the clock prints as 15 ms.
        const double ms = timer.nsecsElapsed() / 1e6 - 80.0;
        std::printf("1 MiB paste, tessory: %.2f ms to completion without the 80 ms wait (%s)\n", ms,
            outcome.value_or(false) ? "delivered" : "failed");
    }
    {
        Probe probe(directory.filePath(QStringLiteral("paste2.txt")), 0);
        const QString source = directory.filePath(QStringLiteral("mebibyte.txt"));
        TestSupport::writeFile(source, mebibyte.toUtf8());
        QElapsedTimer timer;
        timer.start();
        // xclip leaves a background process serving the selection, so the shell goes on to the key
        // press. The time ends when xdotool has sent the key, not when the field has the text, and
        // the source file was written before the clock started.
        QProcess::execute(QStringLiteral("sh"),
            { QStringLiteral("-c"),
                QStringLiteral("xclip -selection clipboard -i < '%1' && xdotool key ctrl+v").arg(source) });
        std::printf("1 MiB paste, xclip -i + xdotool key ctrl+v: %.2f ms\n", timer.nsecsElapsed() / 1e6);
        // Taking the clipboard back ends the xclip that was serving it.
        backend.clipboard->setText(QString());
    }
    return 0;
}
