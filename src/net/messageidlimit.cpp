#include "net/messageidlimit.h"

#include <QList>
#include <QTextBoundaryFinder>

namespace {

bool isRegionalIndicator(char32_t codePoint)
{
    return codePoint >= 0x1F1E6 && codePoint <= 0x1F1FF;
}

// The number of regional indicators the cluster consists of, or 0 when it holds anything else.
qsizetype regionalIndicatorRun(QStringView cluster)
{
    qsizetype count = 0;
    for (char32_t codePoint : cluster.toUcs4()) {
        if (!isRegionalIndicator(codePoint))
            return 0;
        ++count;
    }
    return count;
}

} // namespace

bool MessageIdLimit::fits(QStringView id)
{
    // A character takes at least one UTF-16 unit: an id this short fits without being counted (every id a phone
    // makes, a UUID, is).
    if (id.size() <= maxCharacters)
        return true;
    return id.size() <= maxUtf16 && boundedCount(id, maxCharacters) <= maxCharacters;
}

qsizetype MessageIdLimit::boundedCount(QStringView text, qsizetype limit)
{
    // The finder's set-up is linear in what it is given, so it is never given more than a limit-sized text can
    // need; past that the text is over the limit whatever its clusters are.
    const qsizetype window = qMin(text.size(), (limit + 1) * maxUtf16PerCharacter);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.constData(), window);
    qsizetype count = 0;
    qsizetype indicators = 0;
    qsizetype start = 0;
    // Runs of flags are counted in pairs, because the boundary finder loses their pairing after an emoji.
    const auto flush = [&] {
        count += (indicators + 1) / 2;
        indicators = 0;
    };
    while (count <= limit && finder.toNextBoundary() != -1) {
        const qsizetype end = finder.position();
        if (const qsizetype run = regionalIndicatorRun(text.sliced(start, end - start))) {
            indicators += run;
        } else {
            flush();
            ++count;
        }
        start = end;
    }
    flush();
    if (window < text.size() && count <= limit)
        return limit + 1;
    return qMin(count, limit + 1);
}
