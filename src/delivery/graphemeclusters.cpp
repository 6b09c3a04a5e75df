#include "delivery/graphemeclusters.h"

#include <QTextBoundaryFinder>

namespace {

bool isRegionalIndicator(char32_t codePoint)
{
    return codePoint >= 0x1F1E6 && codePoint <= 0x1F1FF;
}

bool onlyRegionalIndicators(const QString& cluster)
{
    const QList<uint> codePoints = cluster.toUcs4();
    return !codePoints.isEmpty()
        && std::all_of(codePoints.begin(), codePoints.end(), [](uint c) { return isRegionalIndicator(c); });
}

} // namespace

QStringList graphemeClusters(const QString& text)
{
    QStringList clusters;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (finder.toNextBoundary() != -1) {
        clusters.append(text.mid(start, finder.position() - start));
        start = finder.position();
    }
    // Flags are pairs of regional indicators; the boundary finder loses count of them after an emoji, so runs of
    // them are paired again here.
    QStringList paired;
    paired.reserve(clusters.size());
    QList<uint> run;
    const auto flushRun = [&] {
        for (qsizetype i = 0; i < run.size(); i += 2)
            paired.append(QString::fromUcs4(
                reinterpret_cast<const char32_t*>(run.constData() + i), qMin<qsizetype>(2, run.size() - i)));
        run.clear();
    };
    for (const QString& cluster : clusters) {
        if (onlyRegionalIndicators(cluster)) {
            run.append(cluster.toUcs4());
            continue;
        }
        flushRun();
        paired.append(cluster);
    }
    flushRun();
    return paired;
}
