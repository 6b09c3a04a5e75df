#pragma once

#include <QAbstractButton>
#include <QByteArray>
#include <QImage>
#include <QString>

// The pairing code as a button: black modules on a white square, each module a whole number of device pixels so
// the edges stay sharp; an optional text over it on dimmed black. Pressing it asks for a fresh code.
class QrCodeButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit QrCodeButton(QWidget* parent = nullptr);

    void setPayload(const QByteArray& payload);
    QByteArray payload() const { return m_payload; }
    void setOverlayText(const QString& text);
    QString overlayText() const { return m_overlayText; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return width; }
    // The white square, in widget coordinates.
    QRect codeRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage codeImage(int pixels);

    QByteArray m_payload;
    QString m_overlayText;
    QImage m_cache;
    int m_cachePixels = 0;
};
