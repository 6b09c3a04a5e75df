#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QStringList>

// The window's symbols by their design names ("arrow.clockwise", "gearshape", ...): the icon theme's symbolic icon
// when the desktop has one, otherwise a drawing of our own; either way one colour, so it follows the palette.
class SymbolIcon {
public:
    static QPixmap pixmap(const QString& symbol, int size, const QColor& colour, qreal devicePixelRatio = 1.0);
    static QIcon icon(const QString& symbol, int size, const QColor& colour, qreal devicePixelRatio = 1.0);
    // The drawing alone, without looking at the theme.
    static QPixmap drawn(const QString& symbol, int size, const QColor& colour, qreal devicePixelRatio = 1.0);
    // Theme names tried in order for a symbol.
    static QStringList themeNames(const QString& symbol);
    static QStringList symbols();
};
