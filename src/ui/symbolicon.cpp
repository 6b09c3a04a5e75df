/*
 * Turns a symbol name into a pixmap or icon in one colour. pixmap tries the theme names in order,
 * recolours the first icon that renders with visible pixels, and falls back to drawn, which paints
 * the symbol on a transparent image. Both routes work in device pixels and set the ratio at the
 * end, so the result keeps the logical size asked for. The symbol name ties together the list in
 * symbols, the table in themeNames and the branches of drawSymbol, so these three have to agree.
 */
#include "ui/symbolicon.h"

#include <QHash>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

// Drawings on a 24 × 24 grid, stroked with round ends like the theme's symbolic icons.
void drawSymbol(QPainter& p, const QString& symbol, const QColor& colour)
{
    // The painter keeps its own copy of the pen, so the branches that change the width below have
    // to call setPen again for it to count.
    QPen pen(colour, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const auto arrowHead = [&](QPointF tip, qreal angleDegrees) {
        // An open chevron pointing along angleDegrees (0 = right, counter-clockwise positive, y down).
        const qreal a = qDegreesToRadians(angleDegrees);
        const qreal spread = qDegreesToRadians(40.0);
        const qreal length = 5.0;
        // Each stroke runs back from the tip, 40 degrees to one side, with the sine negated
        // because y grows downwards. For a tip at (22, 12) and angle 0 the strokes end near (18.2,
        // 8.8) and (18.2, 15.2).
        p.drawLine(tip, tip - QPointF(std::cos(a - spread), -std::sin(a - spread)) * length);
        p.drawLine(tip, tip - QPointF(std::cos(a + spread), -std::sin(a + spread)) * length);
    };
    if (symbol == QLatin1String("arrow.clockwise")) {
        const QRectF circle(4, 4, 16, 16);
        // drawArc counts in sixteenths of a degree, and a negative span runs clockwise. From 80
        // degrees, 300 clockwise ends at -220, which is the 140 used for the arrow's tip; moving
        // clockwise there means heading 140 - 90 = 50.
        p.drawArc(circle, 80 * 16, -300 * 16);
        const QPointF end(12 + 8 * std::cos(qDegreesToRadians(140.0)), 12 - 8 * std::sin(qDegreesToRadians(140.0)));
        arrowHead(end, 50);
    } else if (symbol == QLatin1String("arrow.triangle.2.circlepath")) {
        const QRectF circle(4, 4, 16, 16);
        // The arcs cover 20 to 160 and 200 to 340 degrees. The heads sit where each arc starts and
        // point along the start angle less 90, so both turn clockwise.
        p.drawArc(circle, 20 * 16, 140 * 16);
        p.drawArc(circle, 200 * 16, 140 * 16);
        const auto at = [](qreal degrees) {
            return QPointF(
                12 + 8 * std::cos(qDegreesToRadians(degrees)), 12 - 8 * std::sin(qDegreesToRadians(degrees)));
        };
        arrowHead(at(20), -70);
        arrowHead(at(200), 110);
    } else if (symbol == QLatin1String("gearshape")) {
        QPainterPath gear;
        const int teeth = 8;
        for (int i = 0; i < teeth * 4; ++i) {
            // Each tooth takes four points, 11.25 degrees apart: the middle two on the outer
            // radius, the other two on the inner one. The last term turns the whole outline by
            // half a step, 5.625 degrees.
            const qreal angle = qDegreesToRadians(360.0 * i / (teeth * 4) - 90.0 + 360.0 / (teeth * 8));
            const qreal radius = (i % 4 == 1 || i % 4 == 2) ? 9.5 : 7.3;
            const QPointF point(12 + radius * std::cos(angle), 12 + radius * std::sin(angle));
            if (i == 0)
                gear.moveTo(point);
            else
                gear.lineTo(point);
        }
        gear.closeSubpath();
        gear.addEllipse(QPointF(12, 12), 3.2, 3.2);
        // With the odd-even rule the small circle inside the outline becomes a hole instead of
        // being filled over.
        gear.setFillRule(Qt::OddEvenFill);
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawPath(gear);
    } else if (symbol == QLatin1String("iphone")) {
        p.drawRoundedRect(QRectF(7, 3, 10, 18), 2.5, 2.5);
        p.drawLine(QPointF(10.5, 6), QPointF(13.5, 6));
    } else if (symbol == QLatin1String("iphone.and.arrow.forward")) {
        p.drawRoundedRect(QRectF(3, 3, 10, 18), 2.5, 2.5);
        p.drawLine(QPointF(6.5, 6), QPointF(9.5, 6));
        p.drawLine(QPointF(15, 12), QPointF(22, 12));
        arrowHead(QPointF(22, 12), 0);
    } else if (symbol == QLatin1String("checkmark")) {
        QPainterPath check;
        check.moveTo(5, 12.5);
        check.lineTo(10, 17.5);
        check.lineTo(19.5, 6.5);
        pen.setWidthF(2.6);
        p.setPen(pen);
        p.drawPath(check);
    } else if (symbol == QLatin1String("exclamationmark")) {
        pen.setWidthF(2.8);
        p.setPen(pen);
        p.drawLine(QPointF(12, 4.5), QPointF(12, 14.5));
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawEllipse(QPointF(12, 19.5), 1.7, 1.7);
    } else if (symbol == QLatin1String("wifi")) {
        // The three radii share the centre (12, 20). Only 10 and 15 are stroked as arcs, from 45
        // to 135 degrees; the innermost is the filled wedge below.
        for (const qreal radius : { 5.0, 10.0, 15.0 }) {
            const QRectF box(12 - radius, 20 - radius, 2 * radius, 2 * radius);
            if (radius > 5.0)
                p.drawArc(box, 45 * 16, 90 * 16);
        }
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        QPainterPath wedge;
        wedge.moveTo(12, 20);
        // arcTo takes whole degrees, unlike drawArc. The box is the circle of radius 5 around (12,
        // 20), and the path first runs straight from that centre to the arc's start.
        wedge.arcTo(QRectF(7, 15, 10, 10), 45, 90);
        wedge.closeSubpath();
        p.drawPath(wedge);
    } else if (symbol == QLatin1String("xmark")) {
        p.drawLine(QPointF(6.5, 6.5), QPointF(17.5, 17.5));
        p.drawLine(QPointF(17.5, 6.5), QPointF(6.5, 17.5));
    } else if (symbol == QLatin1String("pause")) {
        pen.setWidthF(3.0);
        p.setPen(pen);
        p.drawLine(QPointF(8.5, 5.5), QPointF(8.5, 18.5));
        p.drawLine(QPointF(15.5, 5.5), QPointF(15.5, 18.5));
    } else if (symbol == QLatin1String("lock.shield")) {
        QPainterPath shield;
        shield.moveTo(12, 2.5);
        shield.cubicTo(15, 4.5, 17.5, 5, 20, 5);
        shield.cubicTo(20, 13, 18, 18.5, 12, 21.5);
        shield.cubicTo(6, 18.5, 4, 13, 4, 5);
        shield.cubicTo(6.5, 5, 9, 4.5, 12, 2.5);
        shield.closeSubpath();
        p.drawPath(shield);
        pen.setWidthF(1.6);
        p.setPen(pen);
        // The upper half of this ellipse ends at y 10.5 on both sides, and the two short lines
        // carry it down to the lock's body at y 11.
        p.drawArc(QRectF(9.8, 8, 4.4, 5), 0, 180 * 16);
        p.drawLine(QPointF(9.8, 10.5), QPointF(9.8, 11));
        p.drawLine(QPointF(14.2, 10.5), QPointF(14.2, 11));
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawRoundedRect(QRectF(8.5, 11, 7, 5.5), 1, 1);
    }
}

// SourceIn keeps the shape's alpha and replaces its colour, so a black or grey theme icon comes
// out in the colour asked for. A null pixmap gives a null image, which the caller has to test for.
QImage tinted(const QPixmap& source, const QColor& colour)
{
    QImage image = source.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(image.rect(), colour);
    return image;
}

// Reads the lines as 32-bit pixels, so the image must be in a format like the one tinted returns.
// One pixel that is not fully transparent is enough; an empty image has none.
bool hasInk(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(line[x]) != 0)
                return true;
        }
    }
    return false;
}

} // namespace

QStringList SymbolIcon::symbols()
{
    // These names match the table's keys and the drawing branches. A name without a branch would
    // come out blank whenever the theme has no icon for it.
    return { QStringLiteral("arrow.clockwise"), QStringLiteral("arrow.triangle.2.circlepath"),
        QStringLiteral("gearshape"), QStringLiteral("iphone"), QStringLiteral("iphone.and.arrow.forward"),
        QStringLiteral("checkmark"), QStringLiteral("exclamationmark"), QStringLiteral("wifi"), QStringLiteral("xmark"),
        QStringLiteral("lock.shield"), QStringLiteral("pause") };
}

QStringList SymbolIcon::themeNames(const QString& symbol)
{
    // Order within a list matters, as pixmap takes the first name that renders. The table is built
    // once, on the first call.
    static const QHash<QString, QStringList> names {
        { QStringLiteral("arrow.clockwise"), { QStringLiteral("view-refresh-symbolic") } },
        { QStringLiteral("arrow.triangle.2.circlepath"),
            { QStringLiteral("emblem-synchronizing-symbolic"), QStringLiteral("view-refresh-symbolic") } },
        { QStringLiteral("gearshape"),
            { QStringLiteral("emblem-system-symbolic"), QStringLiteral("preferences-system-symbolic") } },
        { QStringLiteral("iphone"), { QStringLiteral("phone-symbolic"), QStringLiteral("smartphone-symbolic") } },
        { QStringLiteral("iphone.and.arrow.forward"), { QStringLiteral("phone-symbolic") } },
        { QStringLiteral("checkmark"), { QStringLiteral("object-select-symbolic") } },
        { QStringLiteral("exclamationmark"), { QStringLiteral("dialog-warning-symbolic") } },
        { QStringLiteral("wifi"), { QStringLiteral("network-wireless-symbolic") } },
        { QStringLiteral("xmark"), { QStringLiteral("window-close-symbolic") } },
        { QStringLiteral("lock.shield"), { QStringLiteral("security-high-symbolic") } },
        { QStringLiteral("pause"), { QStringLiteral("media-playback-pause-symbolic") } },
    };
    // An unknown symbol gives an empty list, so pixmap goes straight to drawn, which matches no
    // branch and returns a transparent pixmap.
    return names.value(symbol);
}

QPixmap SymbolIcon::drawn(const QString& symbol, int size, const QColor& colour, qreal devicePixelRatio)
{
    // A size of 18 at ratio 1.5 gives 27 pixels. The lower bound of 1 keeps a size of 0 from
    // making a null image that cannot be painted on.
    const int pixels = qMax(1, qRound(size * devicePixelRatio));
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The block ends the painter before the image is turned into a pixmap.
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        // Maps the 24-unit grid onto the whole image and scales line widths with it: at 27 pixels
        // one unit is 1.125 pixels, and the 2.0 pen is 2.25 wide.
        p.scale(pixels / 24.0, pixels / 24.0);
        drawSymbol(p, symbol, colour);
    }
    QPixmap pixmap = QPixmap::fromImage(image);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

QPixmap SymbolIcon::pixmap(const QString& symbol, int size, const QColor& colour, qreal devicePixelRatio)
{
    const int pixels = qMax(1, qRound(size * devicePixelRatio));
    for (const QString& name : themeNames(symbol)) {
        if (!QIcon::hasThemeIcon(name))
            continue;
        // A theme entry whose file cannot be read (an SVG without the image plugin) renders empty: skip it.
        const QImage image = tinted(QIcon::fromTheme(name).pixmap(QSize(pixels, pixels)), colour);
        // Moves on to the next theme name, so one unreadable icon doesn't rule out the others.
        if (image.isNull() || !hasInk(image))
            continue;
        QPixmap pixmap = QPixmap::fromImage(image);
        pixmap.setDevicePixelRatio(devicePixelRatio);
        return pixmap;
    }
    return drawn(symbol, size, colour, devicePixelRatio);
}

QIcon SymbolIcon::icon(const QString& symbol, int size, const QColor& colour, qreal devicePixelRatio)
{
    QIcon icon;
    // The icon holds this single pixmap with the colour baked in, so it has to be made again when
    // the palette or the pixel ratio changes.
    icon.addPixmap(pixmap(symbol, size, colour, devicePixelRatio));
    return icon;
}
