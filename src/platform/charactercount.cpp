#include "platform/charactercount.h"

#include <memory>
#include <unicode/ubrk.h>

namespace {

// Whether a code point is a cluster of its own whatever its neighbours, as long as they are such code points too:
// no joining mark, joiner, prepended mark, regional indicator, Hangul jamo or carriage return. A conservative list
// of blocks; anything not on it is left to ICU.
bool standsAlone(char32_t c)
{
    if (c < 0x0300)
        return c != u'\r';
    if (c < 0x2010)
        return (c >= 0x0370 && c <= 0x0482) || (c >= 0x048A && c <= 0x052F);
    if (c < 0x3000)
        return c <= 0x2027 || (c >= 0x2030 && c <= 0x205E) || (c >= 0x2070 && c <= 0x20CF)
            || (c >= 0x2100 && c <= 0x2BFF);
    if (c < 0xA000)
        return c <= 0x3029 || (c >= 0x3030 && c <= 0x3098) || c >= 0x309B;
    if (c < 0x10000)
        return (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF01 && c <= 0xFF9D);
    if (c < 0x20000)
        return (c >= 0x1F000 && c <= 0x1F1E5) || (c >= 0x1F200 && c <= 0x1F3FA) || (c >= 0x1F400 && c <= 0x1FAFF);
    return c <= 0x3134F;
}

// ICU's character iterator, one a thread, set to a text for as long as it is counted.
class ClusterIterator {
public:
    explicit ClusterIterator(QStringView text)
        : m_text(text)
    {
    }
    ~ClusterIterator()
    {
        // The iterator must not keep pointing into a text that goes away.
        if (m_set) {
            static const UChar nothing[1] = { 0 };
            UErrorCode status = U_ZERO_ERROR;
            ubrk_setText(iterator(), nothing, 0, &status);
        }
    }

    // The clusters between two boundaries of the text; a stretch that ICU cannot take counts its UTF-16 units.
    qsizetype count(qsizetype start, qsizetype end)
    {
        if (!m_set) {
            UErrorCode status = U_ZERO_ERROR;
            if (iterator())
                ubrk_setText(
                    iterator(), reinterpret_cast<const UChar*>(m_text.utf16()), int32_t(m_text.size()), &status);
            m_set = iterator() && U_SUCCESS(status);
            m_failed = !m_set;
        }
        if (m_failed)
            return end - start;
        qsizetype count = 0;
        for (int32_t boundary = ubrk_following(iterator(), int32_t(start)); boundary != UBRK_DONE && boundary <= end;
             boundary = ubrk_next(iterator()))
            ++count;
        return count;
    }

private:
    static UBreakIterator* iterator()
    {
        struct Closer {
            void operator()(UBreakIterator* iterator) const { ubrk_close(iterator); }
        };
        thread_local std::unique_ptr<UBreakIterator, Closer> shared = [] {
            UErrorCode status = U_ZERO_ERROR;
            return std::unique_ptr<UBreakIterator, Closer>(ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status));
        }();
        return shared.get();
    }

    QStringView m_text;
    bool m_set = false;
    bool m_failed = false;
};

} // namespace

qsizetype characterCount(QStringView text)
{
    ClusterIterator clusters(text);
    qsizetype count = 0;
    // Where the current stretch began, and whether its last code point stands alone; the text is cut wherever two
    // code points that stand alone meet, which is always a boundary no later rule looks back across.
    qsizetype stretchStart = 0;
    qsizetype stretchCodePoints = 0;
    bool previousAlone = true;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size;) {
        char32_t codePoint = text[i].unicode();
        qsizetype width = 1;
        if (QChar::isHighSurrogate(codePoint) && i + 1 < size && QChar::isLowSurrogate(text[i + 1].unicode())) {
            codePoint = QChar::surrogateToUcs4(char16_t(codePoint), text[i + 1].unicode());
            width = 2;
        }
        const bool alone = standsAlone(codePoint) && !QChar::isSurrogate(codePoint);
        if (alone && previousAlone) {
            count += stretchCodePoints > 1 ? clusters.count(stretchStart, i) : stretchCodePoints;
            stretchStart = i;
            stretchCodePoints = 0;
        }
        ++stretchCodePoints;
        previousAlone = alone;
        i += width;
    }
    count += stretchCodePoints > 1 ? clusters.count(stretchStart, size) : stretchCodePoints;
    return count;
}
