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

    qint64 maximumMessages = 64;
    qint64 maximumBytes = 1048576;
    QList<Request> requests;
    qint64 queuedBytes = 0;

    // Resolves the mode, shapes the text and appends it; false, changing nothing, when it does not fit.
    bool tryAppend(const QString& text, const std::optional<QString>& modeName,
        const std::optional<TextOptions>& options, qint64 arrivedMs = 0);
    void removeHead();
    void clear();

    // Line endings for every mode; sentence breaks and paragraph spacing for paste only.
    static QString shape(const QString& text, Mode mode, const std::optional<TextOptions>& options);
};
