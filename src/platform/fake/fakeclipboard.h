#pragma once

#include "platform/clipboard.h"

// An in-memory clipboard that can be told to refuse texts, or to change behind the caller's back.
class FakeClipboard final : public Clipboard {
public:
    bool setText(const QString& value) override;
    bool setPrimaryText(const QString& value) override;
    bool setImage(const QByteArray& bytes, const QString& mimeType) override;
    quint64 changeCount() const override;

    QString text;
    QString primary;
    QByteArray image;
    QString imageMimeType;
    quint64 counter = 0;
    bool refuseText = false;
    // Another application takes the clipboard right after each write, seen from the second read of the counter on.
    bool changeAfterWrite = false;

private:
    mutable int m_readsSinceWrite = 0;
};
