// Prints how fast and how exactly text reaches Qt text fields through the virtual-keyboard backend on a private
// headless sway: a native Qt Wayland field and a Qt X11 field under Xwayland, idle and busy, a text that needs several
// keymaps, and a 1 MiB paste; and how many keys a second the compositor takes when nothing paces them. Figures only.
#include "benchdelivery.h"
#include "delivery/graphemeclusters.h"
#include "delivery/textinputservice.h"
#include "mixedtext.h"
#include "platform/cancellablewait.h"
#include "platform/clock.h"
#include "platform/wayland/waylandbackend.h"
#include "support/swaysession.h"
#include "support/testenvironment.h"
#include "support/testsupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// Set by main before the first startProbe and not owned here; it points at main's local session.
SwaySession* session = nullptr;

// A focused probe field; null when it never got the focus.
QProcess* startProbe(const QString& platform, const QString& output, int busyMs)
{
    // The file is reused from case to case, so an old one must not pass for this probe's text.
    QFile::remove(output);
    QProcessEnvironment env = session->environment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    QProcess* probe = session->launch(session->reachableProgram(QStringLiteral(TESSORY_PROBE_PATH)),
        { QStringLiteral("--output"), output, QStringLiteral("--busy-ms"), QString::number(busyMs) }, env);
    // Callers kill the returned process and wait for it, but do not delete it.
    if (!probe || !session->focus(probe->processId()))
        return nullptr;
    // The output is collected over several reads, because the word can arrive in pieces, foc and
    // then used. The probe's own report is waited for as well as the compositor's focus, as the
    // field can lag behind it.
    QByteArray said;
    return TestSupport::waitUntil([&] {
        said += probe->readAllStandardOutput();
        return said.contains("focused");
    })
        ? probe
        : nullptr;
}

// Waits until the mirrored text stops changing.
QString settledText(const QString& path, int quietMs = 1000)
{
    QString last = QString::fromUtf8(TestSupport::readFile(path));
    QElapsedTimer quiet;
    quiet.start();
    while (quiet.elapsed() < quietMs) {
        TestSupport::waitUntil([] { return false; }, 100);
        const QString now = QString::fromUtf8(TestSupport::readFile(path));
        if (now != last) {
            last = now;
            quiet.restart();
        }
    }
    return last;
}

// Stops at the completion callback and ignores its verdict; the callers compare the field's text
// instead.
double deliverSeconds(TextInputService& service, const QString& text, const QString& mode)
{
    QEventLoop loop;
    QElapsedTimer timer;
    timer.start();
    service.deliver(text, mode, std::nullopt, {}, [&](bool) { loop.quit(); });
    loop.exec();
    return timer.nsecsElapsed() / 1e9;
}

QString wideText()
{
    // Steps of 5 from U+4E00 give 900 different ideographs, the last at U+5F8F, each a single
    // QChar. None repeats, which is what makes the text need several keymaps.
    QString text;
    for (int i = 0; i < 900; ++i)
        text += QChar(0x4e00 + 5 * i);
    return text;
}

// Keys a second with no pacing but the compositor's answer to each key.
double rawKeysPerSecond(KeyboardSynthesizer& keyboard, int keys)
{
    // Ten letters are used in turn, key 0 being a and key 13 being d, so one preparation, done
    // before the clock starts, covers the whole run.
    const QStringList clusters = graphemeClusters(QStringLiteral("abcdefghij"));
    CancellableWait wait(Clock::system());
    bool prepared = false;
    // Named: the coroutine refers to the closure until it ends.
    const auto prepare = [&]() -> QCoro::Task<void> { prepared = co_await keyboard.prepare(clusters, 0, wait); };
    prepare();
    TestSupport::waitUntil([&] { return prepared; });
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < keys; ++i)
        keyboard.postCharacter(clusters.at(i % clusters.size()), [] { return true; });
    return keys / (timer.nsecsElapsed() / 1e9);
}

} // namespace

int main(int argc, char** argv)
{
    TestEnvironment environment;
    QCoreApplication app(argc, argv);
    SwaySession sway;
    if (!sway.start()) {
        std::fprintf(stderr, "could not start sway: %s\n", qPrintable(sway.errorString()));
        return 1;
    }
    session = &sway;
    // An absolute path here makes libwayland ignore XDG_RUNTIME_DIR, which in this process need
    // not be the session's folder. Both variables are set before the backend is made.
    qputenv("WAYLAND_DISPLAY", (sway.runtimeDirectory() + u'/' + sway.waylandDisplay()).toLocal8Bit());
    qputenv("SWAYSOCK", sway.swaySocket().toLocal8Bit());
    QTemporaryDir directory;
    const InputBackend backend = waylandBackend(QStringLiteral("bench"));
    BenchDelivery delivery(backend, directory.filePath(QStringLiteral("receipts.json")));
    TextInputService& service = delivery.service;

    const QString mixed = mixedText(1000);
    const QString wide = wideText();
    std::printf("%-28s %-8s %8s %10s %8s\n", "case", "field", "seconds", "chars/s", "exact");
    for (const QString& platform : { QStringLiteral("wayland"), QStringLiteral("xcb") }) {
        const struct {
            const char* name;
            const QString* text;
            int busyMs;
        } cases[] = { { "mixed 1000, idle", &mixed, 0 }, { "mixed 1000, busy 8 ms a key", &mixed, 8 },
            { "900 distinct CJK (5 keymaps)", &wide, 0 } };
        for (const auto& c : cases) {
            const QString output = sway.workDirectory() + QStringLiteral("/bench.txt");
            QProcess* probe = startProbe(platform, output, c.busyMs);
            // A probe without focus costs its own case, and the run goes on.
            if (!probe) {
                std::printf("%-28s %-8s no focused probe\n", c.name, qPrintable(platform));
                continue;
            }
            const double seconds = deliverSeconds(service, *c.text, QStringLiteral("keyboard"));
            // The measured time has ended at completion; settledText then lets keys still on their
            // way arrive before the comparison, so a slow field shows as exact rather than wrong.
            const bool exact = settledText(output) == *c.text;
            const qsizetype characters = graphemeClusters(*c.text).size();
            std::printf("%-28s %-8s %8.3f %10.1f %8s\n", c.name, qPrintable(platform), seconds, characters / seconds,
                exact ? "yes" : "NO");
            // The probe has to be gone before the next one asks for the focus and writes to the
            // same path.
            probe->kill();
            probe->waitForFinished();
        }
    }

    {
        // The backend's keyboard is driven directly here, past the delivery service and its
        // pacing.
        const QString output = sway.workDirectory() + QStringLiteral("/raw.txt");
        QProcess* probe = startProbe(QStringLiteral("wayland"), output, 0);
        if (probe) {
            std::printf(
                "unpaced keys into a Qt Wayland field: %.0f keys/s\n", rawKeysPerSecond(*backend.keyboard, 2000));
            probe->kill();
            probe->waitForFinished();
        }
    }

    // The service asks for this setting through a callback into delivery, so it can change here
    // without a new service.
    delivery.typeKeys = false;
    const QString mebibyte(1048576, u'a');
    for (const QString& platform : { QStringLiteral("wayland"), QStringLiteral("xcb") }) {
        const QString output = sway.workDirectory() + QStringLiteral("/paste.txt");
        QProcess* probe = startProbe(platform, output, 0);
        if (!probe)
            continue;
        const double seconds = deliverSeconds(service, mebibyte, QStringLiteral("paste"));
        // This second clock starts at completion, so the two figures add up to the whole way into
        // the field. The size test works because each of the 1048576 characters is one byte in
        // UTF-8; the content itself is compared when printing.
        QElapsedTimer arrival;
        arrival.start();
        TestSupport::waitUntil([&] { return TestSupport::readFile(output).size() == mebibyte.size(); }, 30000);
        std::printf("1 MiB paste into %-8s delivered in %.3f s, in the field %.3f s later, exact %s\n",
            qPrintable(platform), seconds, arrival.nsecsElapsed() / 1e9,
            TestSupport::readFile(output) == mebibyte.toUtf8() ? "yes" : "NO");
        probe->kill();
        probe->waitForFinished();
    }
    return 0;
}
