#pragma once

#include "platform/clipboard.h"

// A clipboard held in this process only, for running without a desktop.
class MemoryClipboard final : public Clipboard {
public:
    bool setText(const QString& value) override;
    bool setImage(const QByteArray& bytes, const QString& mimeType) override;
    quint64 changeCount() const override { return m_counter; }
    QString text() const { return m_text; }

private:
    QString m_text;
    QByteArray m_image;
    quint64 m_counter = 0;
};
