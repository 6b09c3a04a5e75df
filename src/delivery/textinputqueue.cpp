/*
 * Normalises and shapes incoming text and admits it to a queue bounded by message count and by
 * UTF-8 bytes. tryAppend applies the limits in order, the first one broken decides the refusal,
 * and the queue stays as it was until all have passed. queuedBytes must equal the sum of the
 * queued byteCounts, because the room check rests on it.
 */
#include "delivery/textinputqueue.h"

#include "platform/utf8length.h"

namespace {

const QChar sentenceEnds[] = { QChar(0x3002), QChar(0xFF01), QChar(0xFF1F) };

} // namespace

QString TextInputQueue::shape(const QString& text, Mode mode, const std::optional<TextOptions>& options)
{
    QString shaped = text;
    // Pairs go first: the other way round, \r\n would become two line breaks.
    shaped.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    shaped.replace(u'\r', u'\n');
    if (mode != Mode::Paste || !options)
        return shaped;
    if (TextOptions::isOn(options, &TextOptions::autoNewline)) {
        for (QChar mark : sentenceEnds)
            shaped.replace(mark, QString(mark) + u'\n');
    }
    // Runs after autoNewline because it widens breaks that already exist: with both on, A。B
    // becomes A。\nB and then A。\n\nB.
    if (TextOptions::isOn(options, &TextOptions::paragraphSpace)) {
        for (QChar mark : sentenceEnds)
            shaped.replace(QString(mark) + u'\n', QString(mark) + QLatin1String("\n\n"));
    }
    return shaped;
}

bool TextInputQueue::tryAppend(const QString& text, const std::optional<QString>& modeName,
    const std::optional<TextOptions>& options, qint64 arrivedMs, Refused* refused)
{
    const auto refuse = [refused](Refusal reason, qint64 bytes) {
        if (refused)
            *refused = Refused { reason, bytes };
        return false;
    };
    const bool pressEnter = TextOptions::isOn(options, &TextOptions::pressEnter);
    const qint64 received = utf8Length(text);
    if (received == 0 && !pressEnter)
        return refuse(Refusal::Empty, 0);
    if (requests.size() >= maximumMessages)
        return refuse(Refusal::TooManyMessages, received);
    if (received > maximumBytes)
        return refuse(Refusal::TextTooLarge, received);
    const Mode mode = resolveMode(modeName);
    if (mode == Mode::Clipboard && pressEnter)
        return refuse(Refusal::ClipboardWithEnter, received);
    QString shaped = shape(text, mode, options);
    // Most texts come through shaping untouched (still sharing the received text's data), and their length is known.
    const qint64 bytes = shaped.isSharedWith(text) ? received : utf8Length(shaped);
    // Shaping may have added bytes, so room is measured on the shaped text. With 1048570 of
    // 1048576 bytes queued, 6 more fit and 7 are refused.
    if (maximumBytes - queuedBytes < bytes)
        return refuse(Refusal::NotEnoughRoom, bytes);
    requests.append(Request { std::move(shaped), mode, bytes, pressEnter, arrivedMs });
    queuedBytes += bytes;
    if (refused)
        *refused = Refused {};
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
