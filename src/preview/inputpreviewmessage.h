#pragma once

#include <QJsonObject>
#include <QMetaType>
#include <QString>

#include <optional>

// One decoded input_preview payload, the same from either transport.
struct InputPreviewMessage {
    QString sessionID;
    qint64 sequence = 0;
    QString text;
    bool visible = false;
    bool listening = false;

    bool operator==(const InputPreviewMessage&) const = default;

    static constexpr qint64 maxSequence = 9007199254740991; // 2^53 - 1
    static constexpr int maxSessionIdBytes = 64;
    static constexpr int maxTextBytes = 8192;

    // Strict: any missing member or broken limit yields nothing.
    static std::optional<InputPreviewMessage> decode(const QJsonObject& data);
};

Q_DECLARE_METATYPE(InputPreviewMessage)
