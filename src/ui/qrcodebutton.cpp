/*
 * Paints a payload as a QR code in the largest centred square of the widget. setPayload() empties
 * the cache and asks for a repaint; paintEvent() then gets the picture from codeImage(), which
 * encodes and renders again only when the payload or the pixel size has changed. White square,
 * code, overlay text, focus frame and pressed shade are painted in that order, so each lies over
 * the ones before.
 */
#include "ui/qrcodebutton.h"

#include "pairing/qrimage.h"
#include "pairing/qrmatrix.h"

#include <QPainter>

QrCodeButton::QrCodeButton(QWidget* parent)
    : QAbstractButton(parent)
{
    setToolTip(QStringLiteral("点击刷新二维码"));
    setAccessibleName(QStringLiteral("连接二维码，点按刷新"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void QrCodeButton::setPayload(const QByteArray& payload)
{
    if (payload == m_payload)
        return;
    m_payload = payload;
    m_cache = QImage();
    m_cachePixels = 0;
    update();
}

void QrCodeButton::setOverlayText(const QString& text)
{
    if (text == m_overlayText)
        return;
    m_overlayText = text;
    update();
}

QSize QrCodeButton::sizeHint() const
{
    return { 220, 220 };
}

QSize QrCodeButton::minimumSizeHint() const
{
    return { 120, 120 };
}

QRect QrCodeButton::codeRect() const
{
    // At 300 × 220 the side is 220 and the square starts at (40, 0).
    const int side = qMin(width(), height());
    return { (width() - side) / 2, (height() - side) / 2, side, side };
}

QImage QrCodeButton::codeImage(int pixels)
{
    if (m_payload.isEmpty())
        return {};
    if (m_cachePixels == pixels)
        return m_cache;
    // Noted before encoding, so that a payload that cannot be encoded or does not fit is not tried
    // again at every repaint.
    m_cachePixels = pixels;
    m_cache = QImage();
    const std::optional<QrMatrix> matrix = QrMatrix::encode(m_payload);
    if (!matrix)
        return {};
    // Whole device pixels per module; the rest of the square stays white around the code.
    const int modules = matrix->size() + 2 * QrImage::quietZone;
    // For 33 modules, quiet zone included, in 440 pixels this gives 13 per module and asks for a
    // 429-pixel image; the other 11 stay white. Below one pixel per module no code is drawn.
    const int modulePixels = pixels / modules;
    if (modulePixels < 1)
        return {};
    m_cache = QrImage::render(QString::fromUtf8(m_payload), modules * modulePixels);
    return m_cache;
}

void QrCodeButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QRect square = codeRect();
    p.fillRect(square, Qt::white);

    const qreal ratio = devicePixelRatioF();
    const int pixels = qRound(square.width() * ratio);
    const QImage code = codeImage(pixels);
    if (!code.isNull()) {
        // Centred on whole device pixels and drawn 1:1, so no module is resampled.
        const int offset = (pixels - code.width()) / 2;
        p.save();
        p.setRenderHint(QPainter::SmoothPixmapTransform, false);
        p.translate(square.topLeft());
        // One painter unit is one device pixel from here to restore(); the overlay and the frame
        // need widget coordinates again.
        p.scale(1 / ratio, 1 / ratio);
        p.drawImage(QPoint(offset, offset), code);
        p.restore();
    }

    if (!m_overlayText.isEmpty()) {
        p.fillRect(square, QColor(0, 0, 0, 153));
        p.setPen(Qt::white);
        QFont font = p.font();
        font.setPixelSize(15);
        font.setWeight(QFont::DemiBold);
        p.setFont(font);
        p.drawText(square.adjusted(16, 16, -16, -16), Qt::AlignCenter | Qt::TextWordWrap, m_overlayText);
    }

    if (hasFocus()) {
        QPen pen(palette().color(QPalette::Highlight), 2);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(square).adjusted(1, 1, -1, -1));
    }
    if (isDown())
        p.fillRect(square, QColor(0, 0, 0, 30));
}
