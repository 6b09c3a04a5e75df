#include "platform/fake/fakeclock.h"
#include "preview/inputpreviewpanel.h"
#include "preview/liveinputoverlay.h"
#include "preview/liveinputpreviewview.h"

#include <QApplication>
#include <QFontMetricsF>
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

// Drawing the capsule at its largest width, scrolled to the end of the text: the 200-character text, and the
// longest preview a phone may send (8192 UTF-8 bytes, 2730 Chinese characters).
void capsulePaint(benchmark::State& run)
{
    const QString text = run.range(0) == 200 ? twoHundredCharacters : QString(2730, QChar(0x4F60));
    QImage image(680, LiveInputPreviewView::panelHeight, QImage::Format_ARGB32_Premultiplied);
    const QFont font = LiveInputPreviewView::textFont();
    const qreal offset = QFontMetricsF(font).horizontalAdvance(text) - 596;
    double phase = 0;
    for (auto _ : run) {
        image.fill(Qt::transparent);
        QPainter painter(&image);
        LiveInputPreviewView::paint(painter, 680, text, phase, offset, font);
        phase += 0.15;
    }
}
BENCHMARK(capsulePaint)->Arg(200)->Arg(2730);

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
