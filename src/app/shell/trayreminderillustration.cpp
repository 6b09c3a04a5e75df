/*
 * Paints the sketch back to front into a transparent pixmap: panel, neighbouring icons, clock,
 * then the yellow frame with the glyph on top. Positions are in logical pixels and hang off the
 * panel rectangle and the fixed width, so moving one element can make it collide with the next.
 */
#include "app/shell/trayreminderillustration.h"

#include "ui/trayiconart.h"

#include <QPainter>
#include <QPainterPath>

QPixmap TrayReminderIllustration::draw(qreal devicePixelRatio, const QPalette& palette)
{
    // At a ratio of 1.5 this is 450 by 66 device pixels, still drawn on as 300 by 44.
    QPixmap pixmap(QSize(width, height) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);

    // The panel: dark, as most panels are, so the white glyph stands out as it does on the desktop.
    const QRectF panel(0, 6, width, 32);
    p.setPen(Qt::NoPen);
    const bool darkWindow = palette.color(QPalette::Window).lightness() < 128;
    p.setBrush(darkWindow ? QColor(0x4a, 0x4e, 0x56) : QColor(0x2b, 0x2d, 0x31));
    p.drawRoundedRect(panel, 6, 6);

    // Neighbouring tray icons and the clock, only hinted at.
    p.setBrush(darkWindow ? QColor(0x9a, 0x9f, 0xa8) : QColor(0x8a, 0x8f, 0x98));
    for (int i = 0; i < 3; ++i)
        p.drawRoundedRect(QRectF(128 + i * 24, panel.center().y() - 7, 14, 14), 3, 3);
    p.setPen(QColor(0xd0, 0xd3, 0xd8));
    QFont font = p.font();
    font.setPixelSize(13);
    p.setFont(font);
    p.drawText(QRectF(width - 54, panel.top(), 46, panel.height()), Qt::AlignVCenter | Qt::AlignRight,
        QStringLiteral("12:30"));

    const QRectF glyph(width - 86, panel.center().y() - 9, 20, 18);
    // The glyph spans x 214 to 234 and y 13 to 31, so the frame spans 205 to 243 and 3 to 41: past
    // the panel's edges, yet inside the pixmap and clear of the clock at 246.
    const QRectF frame = glyph.adjusted(-9, -10, 9, 10);
    QColor yellow(0xff, 0xcc, 0x00);
    QColor wash = yellow;
    wash.setAlphaF(0.14);
    p.setPen(QPen(yellow, 3));
    p.setBrush(wash);
    // Inset by half the pen width, so the stroke's outer edge lands on the frame.
    p.drawRoundedRect(frame.adjusted(1.5, 1.5, -1.5, -1.5), 8, 8);
    TrayIconArt::icon(QColor(Qt::white)).paint(&p, glyph.toRect());
    return pixmap;
}
