#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The image payload's base64: standard alphabet, padded, nothing else (no line breaks or spaces).
std::optional<QByteArray> strictBase64(const QString& text);
