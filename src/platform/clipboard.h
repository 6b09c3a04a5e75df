#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// Seam over the desktop clipboard. Main thread only.
class Clipboard {
public:
    virtual ~Clipboard() = default;
    // Replaces the clipboard with a plain text; false when the clipboard did not take it.
    virtual bool setText(const QString& text) = 0;
    // Replaces the clipboard with an encoded image (PNG, JPEG, ...); false when it cannot be decoded or stored.
    virtual bool setImage(const QByteArray& bytes, const QString& mimeType) = 0;
    // Moves on whenever the clipboard's content changes, whoever changed it.
    virtual quint64 changeCount() const = 0;
};
