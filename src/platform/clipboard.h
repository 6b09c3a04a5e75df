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
    // Also offers the text as the PRIMARY selection, for targets that paste from it; false when not taken.
    virtual bool setPrimaryText(const QString& text)
    {
        Q_UNUSED(text);
        return false;
    }
    // Replaces the clipboard with an encoded image (PNG, JPEG, ...); false when it cannot be decoded or stored.
    virtual bool setImage(const QByteArray& bytes, const QString& mimeType) = 0;
    // Moves on whenever the clipboard's content changes, whoever changed it.
    virtual quint64 changeCount() const = 0;
};
