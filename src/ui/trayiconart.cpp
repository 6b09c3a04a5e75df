/*
 * Draws a glyph in code and packs it into icons of several sizes. paint fits the canvas into a
 * target rectangle and serves both routes: pixmap places the glyph on a transparent square,
 * applicationPixmap places it in white on a rounded gradient square. The colour is baked into the
 * pixels, so an icon made from a palette has to be made again when that palette changes.
 */
#include "ui/trayiconart.h"

#include <QImage>
#include <QPainter>

QColor TrayIconArt::colourFor(const QPalette& palette)
{
    // Naming the Active group keeps the answer the same whatever the palette's current group is.
    return palette.color(QPalette::Active, QPalette::WindowText);
}

QPainterPath TrayIconArt::capsule()
{
    QPainterPath path;
    // The outline mirrors around x = 10, with its sides 1.15 to the left and right and its pointed
    // ends at 0.5 and 17.5, inside the canvas height.
    path.moveTo(10, 0.5);
    path.cubicTo(9.05, 1.35, 8.85, 2, 8.85, 3);
    path.lineTo(8.85, 15);
    path.cubicTo(8.85, 16, 9.05, 16.65, 10, 17.5);
    path.cubicTo(10.95, 16.65, 11.15, 16, 11.15, 15);
    path.lineTo(11.15, 3);
    path.cubicTo(11.15, 2, 10.95, 1.35, 10, 0.5);
    path.closeSubpath();
    return path;
}

void TrayIconArt::paint(QPainter& painter, const QRectF& target, const QColor& colour)
{
    // The smaller ratio keeps the whole canvas inside the target. For a 40 × 40 target the ratios
    // are 2 and 2.22, so the glyph takes 40 × 36 and starts 2 below the top.
    const qreal scale = qMin(target.width() / canvas.width(), target.height() / canvas.height());
    const QPointF origin(
        target.center().x() - canvas.width() * scale / 2, target.center().y() - canvas.height() * scale / 2);
    // Paired with restore, so the caller gets its own transform, pen and brush back.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(origin);
    painter.scale(scale, scale);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawPath(capsule());
    painter.setPen(QPen(colour, 1.5));
    painter.setBrush(Qt::NoBrush);
    // Half of the 1.5 stroke lies outside the outline, so the ellipse reaches from 0.5 to 19.5
    // across and stays within the canvas.
    painter.drawEllipse(QRectF(1.25, 5.4, 17.5, 7.2));
    painter.restore();
}

QPixmap TrayIconArt::pixmap(int size, const QColor& colour, qreal devicePixelRatio)
{
    const int pixels = qMax(1, qRound(size * devicePixelRatio));
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        paint(painter, QRectF(0, 0, pixels, pixels), colour);
    }
    QPixmap result = QPixmap::fromImage(image);
    result.setDevicePixelRatio(devicePixelRatio);
    return result;
}

QIcon TrayIconArt::icon(const QColor& colour)
{
    QIcon result;
    for (const int size : { 16, 20, 22, 24, 32, 48, 64, 128 })
        result.addPixmap(pixmap(size, colour));
    return result;
}

QPixmap TrayIconArt::applicationPixmap(int size)
{
    // The proportions of data/icons/ltd.olvane.Tessory.svg, whose canvas is 128 wide.
    const qreal unit = size / 128.0;
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient background(0, 0, 0, size);
    background.setColorAt(0, QColor(0x3d, 0x8b, 0xfd));
    background.setColorAt(1, QColor(0x1c, 0x54, 0xc9));
    painter.setPen(Qt::NoPen);
    painter.setBrush(background);
    painter.drawRoundedRect(QRectF(6 * unit, 6 * unit, 116 * unit, 116 * unit), 26 * unit, 26 * unit);
    // At size 128 this is 20 × 4.6 = 92, leaving 18 on either side, well inside the blue square
    // that runs from 6 to 122.
    const qreal glyph = canvas.width() * 4.6 * unit;
    paint(painter, QRectF((size - glyph) / 2, (size - glyph) / 2, glyph, glyph), Qt::white);
    // The painter is still in scope here, so it is ended by hand before the image is converted.
    painter.end();
    return QPixmap::fromImage(image);
}

QIcon TrayIconArt::applicationIcon()
{
    QIcon result;
    for (const int size : { 16, 22, 24, 32, 48, 64, 128 })
        result.addPixmap(applicationPixmap(size));
    return result;
}
