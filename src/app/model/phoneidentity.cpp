#include "app/model/phoneidentity.h"

#include <QStringList>

namespace {

const QString unknownDevice = QStringLiteral("未知设备");

QString cut(const QString& field)
{
    if (field.size() <= PhoneIdentity::maxFieldLength)
        return field;
    qsizetype end = PhoneIdentity::maxFieldLength;
    // Never half a surrogate pair.
    if (field.at(end - 1).isHighSurrogate())
        --end;
    return field.left(end);
}

// Line breaks, tabs and other controls (and the bidirectional overrides that reorder what a line shows) become
// spaces: a phone's name must not forge a line of the log or the terminal.
QString printable(const QString& field)
{
    QString shown = field;
    for (QChar& c : shown) {
        const char16_t u = c.unicode();
        if (c.category() == QChar::Other_Control || (u >= 0x202a && u <= 0x202e) || (u >= 0x2066 && u <= 0x2069)
            || u == 0x2028 || u == 0x2029)
            c = u' ';
    }
    return shown.simplified();
}

} // namespace

PhoneIdentity PhoneIdentity::reported(const QString& name, const QString& manufacturer, const QString& model)
{
    return PhoneIdentity { name == unknownDevice ? QString() : cut(name), cut(manufacturer), cut(model) };
}

QString PhoneIdentity::displayName() const
{
    const QString shown = printable(name);
    return shown.isEmpty() ? unknownDevice : shown;
}

QString PhoneIdentity::displayText() const
{
    QStringList details;
    for (const QString& field : { model, manufacturer }) {
        if (const QString shown = printable(field); !shown.isEmpty())
            details << shown;
    }
    if (details.isEmpty())
        return displayName();
    return displayName() + QStringLiteral(" (") + details.join(QStringLiteral(" · ")) + u')';
}

QString PhoneIdentity::shownRelayId(const QString& relayDeviceId)
{
    constexpr qsizetype shownWhole = 12;
    constexpr qsizetype shownPart = 8;
    const QString shown = printable(relayDeviceId);
    return shown.size() <= shownWhole ? shown : shown.left(shownPart) + QStringLiteral("…");
}
