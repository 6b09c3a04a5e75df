/*
 * Parses a version with one regular expression and orders two of them by their numbers first, then
 * by their pre-release identifiers. Parsing guarantees what comparison relies on: numbers that fit
 * 64 bits, and identifiers that are neither empty nor numeric with leading zeros.
 */
#include "app/update/semanticversion.h"

#include <QRegularExpression>

namespace {

bool isNumeric(const QString& identifier)
{
    for (const QChar c : identifier) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return !identifier.isEmpty();
}

int compareIdentifiers(const QString& a, const QString& b)
{
    const bool numericA = isNumeric(a);
    const bool numericB = isNumeric(b);
    if (numericA && numericB) {
        // Leading zeros are refused at parse time, so the longer number is the larger.
        if (a.size() != b.size())
            return a.size() < b.size() ? -1 : 1;
        // With equal lengths, digit order is numeric order. Comparing as text avoids overflow,
        // since parsing sets no limit on the digits here.
        return a.compare(b);
    }
    // A numeric identifier sorts before one with letters: alpha.1 comes before alpha.beta.
    if (numericA != numericB)
        return numericA ? -1 : 1;
    // Plain text order, so "rc10" sorts before "rc2", whereas "rc.2" sorts before "rc.10".
    return a.compare(b);
}

} // namespace

std::optional<SemanticVersion> SemanticVersion::parse(const QString& text)
{
    // At most 18 digits per number keeps each within quint64. The build part is matched but not
    // captured, so 1.4.0+5 equals 1.4.0+6. "1.4" and "01.2.3" are refused.
    static const QRegularExpression pattern(QStringLiteral(
        "^v?(0|[1-9]\\d{0,17})\\.(0|[1-9]\\d{0,17})\\.(0|[1-9]\\d{0,17})"
        "(?:-((?:0|[1-9]\\d*|\\d*[A-Za-z-][0-9A-Za-z-]*)(?:\\.(?:0|[1-9]\\d*|\\d*[A-Za-z-][0-9A-Za-z-]*))*))?"
        "(?:\\+[0-9A-Za-z-]+(?:\\.[0-9A-Za-z-]+)*)?$"));
    const QRegularExpressionMatch match = pattern.match(text.trimmed());
    if (!match.hasMatch())
        return std::nullopt;
    SemanticVersion version;
    version.m_major = match.captured(1).toULongLong();
    version.m_minor = match.captured(2).toULongLong();
    version.m_patch = match.captured(3).toULongLong();
    if (match.hasCaptured(4) && !match.captured(4).isEmpty())
        version.m_preRelease = match.captured(4).split(QLatin1Char('.'));
    return version;
}

int SemanticVersion::compare(const SemanticVersion& other) const
{
    for (const auto& [a, b] : { std::pair { m_major, other.m_major }, std::pair { m_minor, other.m_minor },
             std::pair { m_patch, other.m_patch } }) {
        if (a != b)
            return a < b ? -1 : 1;
    }
    if (m_preRelease.isEmpty() || other.m_preRelease.isEmpty()) {
        if (m_preRelease.isEmpty() == other.m_preRelease.isEmpty())
            return 0;
        // Just one side has a pre-release here; the side without it is the release and ranks
        // higher.
        return m_preRelease.isEmpty() ? 1 : -1;
    }
    for (qsizetype i = 0; i < qMin(m_preRelease.size(), other.m_preRelease.size()); ++i) {
        if (const int c = compareIdentifiers(m_preRelease[i], other.m_preRelease[i]); c != 0)
            return c < 0 ? -1 : 1;
    }
    if (m_preRelease.size() == other.m_preRelease.size())
        return 0;
    // All shared identifiers are equal, so the longer list wins: 1.0.0-rc comes before 1.0.0-rc.1.
    return m_preRelease.size() < other.m_preRelease.size() ? -1 : 1;
}
