#include "ui/isolatedtext.h"

#include "app/model/phoneidentity.h"

#include <QStringList>

namespace {

constexpr char16_t firstStrongIsolate = 0x2068;
constexpr char16_t popIsolate = 0x2069;

} // namespace

QString IsolatedText::of(const QString& text)
{
    return QChar(firstStrongIsolate) + text + QChar(popIsolate);
}

QString IsolatedText::plain(QString text)
{
    text.remove(QChar(firstStrongIsolate));
    text.remove(QChar(popIsolate));
    return text;
}

QString IsolatedText::phone(const PhoneIdentity& identity)
{
    // Each field cleaned as the model cleans a name.
    const auto shown = [](const QString& field) { return PhoneIdentity { field, {}, {} }.displayName(); };
    QStringList details;
    for (const QString& field : { identity.model, identity.manufacturer }) {
        if (!field.isEmpty())
            details << of(shown(field));
    }
    QString text = of(identity.displayName());
    if (!details.isEmpty())
        text += QStringLiteral(" (") + details.join(QStringLiteral(" · ")) + u')';
    // Never other words than the model's (a field of blanks alone, say, which it leaves out): then the whole.
    return plain(text) == identity.displayText() ? text : of(identity.displayText());
}
