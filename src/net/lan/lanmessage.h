#pragma once

#include "delivery/textoptions.h"
#include "preview/inputpreviewmessage.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// One JSON message from a phone, read from a text frame and checked, before anything is done with it.
struct LanMessage {
    enum class Kind {
        Dropped, // malformed, unknown or without usable data; its log lines say why
        Ignored, // heartbeat, control
        DeviceInfo,
        InputPreview,
        Text,
        Image,
    };

    Kind kind = Kind::Dropped;
    // Tagged log suffixes, in order; sizes and counts only, never content.
    QStringList logLines;

    QString deviceName;
    QString manufacturer;
    QString model;

    std::optional<InputPreviewMessage> preview;

    QString text;
    std::optional<QString> mode;
    std::optional<TextOptions> options;
    QString messageId;
    // The text's characters, as its log line gave them.
    qsizetype characters = -1;

    QByteArray image;

    static LanMessage decode(const QByteArray& payload);
    // User-perceived characters, as the text log line counts them.
    static qsizetype characterCount(const QString& text);
};
