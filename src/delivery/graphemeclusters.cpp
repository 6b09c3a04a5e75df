#include "delivery/graphemeclusters.h"

#include <memory>
#include <unicode/ubrk.h>

namespace {

struct IteratorCloser {
    void operator()(UBreakIterator* iterator) const { ubrk_close(iterator); }
};

// One a thread: opening one reads the rules anew.
UBreakIterator* clusterIterator()
{
    thread_local std::unique_ptr<UBreakIterator, IteratorCloser> shared = [] {
        UErrorCode status = U_ZERO_ERROR;
        UBreakIterator* opened = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
        return std::unique_ptr<UBreakIterator, IteratorCloser>(U_SUCCESS(status) ? opened : nullptr);
    }();
    return shared.get();
}

// Without ICU's iterator a text still comes apart at code points, never inside a surrogate pair.
QStringList codePoints(const QString& text)
{
    QStringList result;
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype width
            = text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate() ? 2 : 1;
        result.append(text.mid(i, width));
        i += width;
    }
    return result;
}

} // namespace

QStringList graphemeClusters(const QString& text)
{
    // ICU rather than QTextBoundaryFinder: Qt's finder splits a surrogate pair in some sequences (an emoji followed
    // by an Indic letter) and miscounts regional indicators after an emoji; a lone surrogate typed is garbage.
    UBreakIterator* iterator = text.size() <= qsizetype(INT32_MAX) ? clusterIterator() : nullptr;
    UErrorCode status = U_ZERO_ERROR;
    if (iterator)
        ubrk_setText(iterator, reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()), &status);
    if (!iterator || U_FAILURE(status))
        return codePoints(text);
    QStringList clusters;
    qsizetype start = 0;
    for (int32_t end = ubrk_following(iterator, 0); end != UBRK_DONE; end = ubrk_next(iterator)) {
        clusters.append(text.mid(start, end - start));
        start = end;
    }
    // The iterator must not keep pointing into a text that goes away.
    static const UChar nothing[1] = { 0 };
    status = U_ZERO_ERROR;
    ubrk_setText(iterator, nothing, 0, &status);
    return clusters;
}
