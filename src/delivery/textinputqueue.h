#pragma once

#include "delivery/mode.h"
#include "delivery/textoptions.h"

#include <QList>
#include <QString>

#include <optional>

// The bounded list of texts waiting for delivery; the head is the one being delivered and counts too.
class TextInputQueue {
public:
    struct Request {
        QString text;
        Mode mode = Mode::Paste;
        qint64 byteCount = 0;
        bool pressEnter = false;
        // When it was accepted, on the service's monotonic clock.
        qint64 arrivedMs = 0;
    };

    // Which limit refused a text; Empty is no limit and is never logged.
    enum class Refusal { None, Empty, TooManyMessages, TextTooLarge, ClipboardWithEnter, NotEnoughRoom };
    struct Refused {
        Refusal reason = Refusal::None;
        // The text's UTF-8 size where the limit was measured: as received, or once shaped.
        qint64 bytes = 0;
    };

    qint64 maximumMessages = 64;
    qint64 maximumBytes = 1048576;
    QList<Request> requests;
    qint64 queuedBytes = 0;

    // Resolves the mode, shapes the text and appends it; false, changing nothing, when it does not fit, with the
    // limit that refused it in `refused`.
    bool tryAppend(const QString& text, const std::optional<QString>& modeName,
        const std::optional<TextOptions>& options, qint64 arrivedMs = 0, Refused* refused = nullptr);
    void removeHead();
    void clear();

    // Line endings for every mode; sentence breaks and paragraph spacing for paste only.
    static QString shape(const QString& text, Mode mode, const std::optional<TextOptions>& options);
};
