#pragma once

#include "delivery/textoptions.h"
#include "preview/inputpreviewmessage.h"

#include <QByteArray>
#include <QString>

#include <optional>

// One relayed message from the phone, read the way the coordinator routes it. Only the members it routes on are
// read; everything else is ignored.
struct RelayPayload {
    enum class Kind {
        Ignored, // not JSON, not an object, no string type, or a type nobody handles
        Preview,
        Text,
        Image,
    };

    Kind kind = Kind::Ignored;
    // Preview: the decoded message, when data decoded.
    std::optional<InputPreviewMessage> preview;
    // Text: the first string of data.data.text, data.text and text; nothing when none is there.
    std::optional<QString> text;
    QString messageId;
    std::optional<QString> mode;
    std::optional<TextOptions> options;
    // Image: the strictly decoded bytes; nothing when missing, invalid or empty.
    std::optional<QByteArray> imageBytes;

    bool isEnterOnly() const { return TextOptions::isOn(options, &TextOptions::pressEnter); }

    static RelayPayload read(const QByteArray& json);
};
