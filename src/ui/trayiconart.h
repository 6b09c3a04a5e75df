#pragma once

#include <QColor>
#include <QIcon>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>
#include <QSizeF>

// The tray glyph, drawn in code: a filled vertical capsule crossed by a stroked ellipse, in one colour on
// transparent, on a 20 × 18 canvas centred in a square icon.
class TrayIconArt {
public:
    static constexpr QSizeF canvas { 20.0, 18.0 };

    // The colour that reads on the panel: the palette's text colour (light on dark themes, dark on light ones).
    static QColor colourFor(const QPalette& palette);
    // One square pixmap of `size` logical pixels.
    static QPixmap pixmap(int size, const QColor& colour, qreal devicePixelRatio = 1.0);
    // The usual tray and window sizes, in `colour`.
    static QIcon icon(const QColor& colour);
    static QIcon icon(const QPalette& palette) { return icon(colourFor(palette)); }
    // The application icon as installed (the glyph in white on a rounded blue square), for windows when the icon
    // theme has none, as when running from the build tree: it reads on light and dark title bars alike.
    static QIcon applicationIcon();
    static QPixmap applicationPixmap(int size);
    // Draws the glyph scaled to fit `target`, centred.
    static void paint(QPainter& painter, const QRectF& target, const QColor& colour);

private:
    static QPainterPath capsule();
};
