#include "delivery/textinputqueue.h"

namespace {

qint64 utf8Length(const QString& text)
{
    // Counted without building the UTF-8 copy: 1 byte below U+0080, 2 below U+0800, 4 for a surrogate pair.
    qint64 bytes = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text.at(i).unicode();
        if (unit < 0x80)
            bytes += 1;
        else if (unit < 0x800)
            bytes += 2;
        else if (QChar::isHighSurrogate(unit) && i + 1 < text.size()
            && QChar::isLowSurrogate(text.at(i + 1).unicode())) {
            bytes += 4;
            ++i;
        } else
            bytes += 3;
    }
    return bytes;
}

const QChar sentenceEnds[] = { QChar(0x3002), QChar(0xFF01), QChar(0xFF1F) };

} // namespace

QString TextInputQueue::shape(const QString& text, Mode mode, const std::optional<TextOptions>& options)
{
    QString shaped = text;
    shaped.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    shaped.replace(u'\r', u'\n');
    if (mode != Mode::Paste || !options)
        return shaped;
    if (TextOptions::isOn(options, &TextOptions::autoNewline)) {
        for (QChar mark : sentenceEnds)
            shaped.replace(mark, QString(mark) + u'\n');
    }
    if (TextOptions::isOn(options, &TextOptions::paragraphSpace)) {
        for (QChar mark : sentenceEnds)
            shaped.replace(QString(mark) + u'\n', QString(mark) + QLatin1String("\n\n"));
    }
    return shaped;
}

bool TextInputQueue::tryAppend(
    const QString& text, const std::optional<QString>& modeName, const std::optional<TextOptions>& options)
{
    const bool pressEnter = TextOptions::isOn(options, &TextOptions::pressEnter);
    const qint64 received = utf8Length(text);
    if (received == 0 && !pressEnter)
        return false;
    if (requests.size() >= maximumMessages)
        return false;
    if (received > maximumBytes)
        return false;
    const Mode mode = resolveMode(modeName);
    if (mode == Mode::Clipboard && pressEnter)
        return false;
    QString shaped = shape(text, mode, options);
    const qint64 bytes = utf8Length(shaped);
    if (maximumBytes - queuedBytes < bytes)
        return false;
    requests.append(Request { std::move(shaped), mode, bytes, pressEnter });
    queuedBytes += bytes;
    return true;
}

void TextInputQueue::removeHead()
{
    if (requests.isEmpty())
        return;
    queuedBytes -= requests.first().byteCount;
    requests.removeFirst();
}

void TextInputQueue::clear()
{
    requests.clear();
    queuedBytes = 0;
}
