#pragma once

#include "platform/clipboard.h"

#include <QObject>

// The CLIPBOARD selection (and PRIMARY on request) through QClipboard, which keeps a selection owner running on the
// event loop. Needs a QGuiApplication; without one every write is refused.
class X11Clipboard final : public QObject, public Clipboard {
    Q_OBJECT
public:
    explicit X11Clipboard(QObject* parent = nullptr);

    bool setText(const QString& text) override;
    bool setPrimaryText(const QString& text) override;
    bool setImage(const QByteArray& bytes, const QString& mimeType) override;
    quint64 changeCount() const override { return m_changeCount; }

private:
    quint64 m_changeCount = 0;
};
