#include "platform/fake/fakeclock.h"
#include "preview/inputpreviewpanel.h"
#include "preview/liveinputoverlay.h"
#include "preview/liveinputpreviewview.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

namespace {

const QString twoHundredCharacters = [] {
    QString text;
    const QString words = QStringLiteral("今天我们继续讨论 the preview capsule 的绘制性能 ");
    while (text.size() < 200)
        text += words;
    return text.left(200);
}();

// One animation step (fired by the frame timer) of a shown capsule with a 200-character text; the repaint it
// requests is measured separately below.
void overlayTick(benchmark::State& run)
{
    FakeClock clock;
    LiveInputOverlay overlay(clock);
    overlay.setReduceMotion([] { return false; });
    qint64 session = 0;
    int frames = 0;
    for (auto _ : run) {
        // Every three seconds the capsule appears anew, so that width, scroll and opacity keep animating.
        if (frames++ % 90 == 0) {
            run.PauseTiming();
            overlay.hide();
            overlay.show({ QString::number(++session), 1, twoHundredCharacters, true, true });
            run.ResumeTiming();
        }
        clock.advance(LiveInputOverlay::frameIntervalMs);
    }
    overlay.hide();
}
BENCHMARK(overlayTick);

// Drawing the capsule at its largest width with the same text, scrolled.
void capsulePaint(benchmark::State& run)
{
    QImage image(680, LiveInputPreviewView::panelHeight, QImage::Format_ARGB32_Premultiplied);
    const QFont font = LiveInputPreviewView::textFont();
    double phase = 0;
    for (auto _ : run) {
        image.fill(Qt::transparent);
        QPainter painter(&image);
        LiveInputPreviewView::paint(painter, 680, twoHundredCharacters, phase, 3000, font);
        phase += 0.15;
    }
}
BENCHMARK(capsulePaint);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
