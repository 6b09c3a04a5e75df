// The focused window from sway's IPC on a real headless sway with 1 and 30 terminal windows, as median and 99th
// percentile of 2,000 calls: the question while nothing changed (the remembered answer), asking anew as after an
// event (GET_TREE round trip and reading the tree), and the reading alone.
#include "platform/wayland/swayfocusedwindow.h"
#include "platform/wayland/swayfrontmostapplication.h"
#include "platform/wayland/swayipcconnection.h"
#include "support/swaysession.h"
#include "support/testsupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

struct Figures {
    double median = 0;
    double p99 = 0;
};

template <typename Call> Figures measure(Call call)
{
    std::vector<double> micros;
    for (int i = 0; i < 2000; ++i) {
        QElapsedTimer timer;
        timer.start();
        call();
        micros.push_back(double(timer.nsecsElapsed()) / 1000.0);
    }
    std::sort(micros.begin(), micros.end());
    return { micros[micros.size() / 2], micros[micros.size() * 99 / 100] };
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    SwaySession sway;
    if (!sway.start()) {
        std::fprintf(stderr, "sway did not start: %s\n", qPrintable(sway.errorString()));
        return 1;
    }
    int windows = 0;
    for (const int wanted : { 1, 30 }) {
        QProcess* last = nullptr;
        for (; windows < wanted; ++windows)
            last = sway.launch(QStringLiteral("foot"), {});
        if (!last || !sway.focus(last->processId())) {
            std::fprintf(stderr, "foot windows did not come up\n");
            return 1;
        }
        SwayFrontmostApplication focus(sway.swaySocket());
        SwayIpcConnection connection(sway.swaySocket());
        const QByteArray tree = connection.request(SwayIpcConnection::getTree).value_or(QByteArray());
        const Figures remembered = measure([&] { (void)focus.current(); });
        const Figures anew = measure([&] {
            (void)SwayFocusedWindow::fromTree(connection.request(SwayIpcConnection::getTree).value_or(QByteArray()));
        });
        const Figures reading = measure([&] { (void)SwayFocusedWindow::fromTree(tree); });
        std::printf("%2d windows (tree %lld bytes), median / p99 in us: unchanged %.0f / %.0f; asked anew %.0f / %.0f; "
                    "reading alone %.0f / %.0f\n",
            wanted, qlonglong(tree.size()), remembered.median, remembered.p99, anew.median, anew.p99, reading.median,
            reading.p99);
    }
    return 0;
}
