#include "preview/inputpreviewstate.h"

#include <benchmark/benchmark.h>

namespace {

// A dictation: every message of one session carries a slightly longer text than the one before.
void applyRisingSequences(benchmark::State& run)
{
    QStringList texts;
    QString text;
    for (int i = 0; i < 256; ++i) {
        text += QChar(u'a' + i % 26);
        texts.append(text);
    }
    InputPreviewState state;
    const QString session = QStringLiteral("bench-session");
    qint64 sequence = 0;
    double now = 0;
    for (auto _ : run) {
        ++sequence;
        InputPreviewMessage message { session, sequence, texts[sequence % texts.size()], true, true };
        benchmark::DoNotOptimize(state.apply(message, now));
        now += 0.001;
    }
    run.SetItemsProcessed(run.iterations());
}
BENCHMARK(applyRisingSequences);

// The worst case: a full retired list searched for every message, half of them late or retired.
void applyWithFullRetiredList(benchmark::State& run)
{
    InputPreviewState state;
    QStringList sessions;
    for (int i = 0; i < 40; ++i)
        sessions.append(QStringLiteral("session-%1").arg(i));
    for (int i = 0; i < 40; ++i)
        state.apply({ sessions[i], 1, QStringLiteral("x"), true, false }, 0);
    const QString current = sessions.last();
    const InputPreviewMessage retired { sessions[8], 100, QStringLiteral("late"), true, false };
    const QString text = QStringLiteral("preview text");
    qint64 sequence = 1;
    for (auto _ : run) {
        benchmark::DoNotOptimize(state.apply(retired, 1));
        ++sequence;
        benchmark::DoNotOptimize(state.apply({ current, sequence, text, true, true }, 1));
    }
    run.SetItemsProcessed(run.iterations() * 2);
}
BENCHMARK(applyWithFullRetiredList);

} // namespace

BENCHMARK_MAIN();
