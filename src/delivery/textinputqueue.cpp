#include "delivery/textinputqueue.h"

#include "platform/utf8length.h"

namespace {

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

bool TextInputQueue::tryAppend(const QString& text, const std::optional<QString>& modeName,
    const std::optional<TextOptions>& options, qint64 arrivedMs)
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
    requests.append(Request { std::move(shaped), mode, bytes, pressEnter, arrivedMs });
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
