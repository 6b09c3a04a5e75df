/*
 * Picks a status colour from the window lightness of the palette passed in. Nothing is cached, so
 * a caller holding a colour has to ask again after a palette change.
 */
#include "ui/statuspalette.h"

bool StatusPalette::isDark(const QPalette& palette)
{
    // Lightness runs from 0 to 255, so a window at exactly 128 counts as light.
    return palette.color(QPalette::Window).lightness() < 128;
}

QColor StatusPalette::colour(MainViewModel::StatusColor status, const QPalette& palette)
{
    const bool dark = isDark(palette);
    switch (status) {
    case MainViewModel::StatusColor::Red:
        return dark ? QColor(0xff, 0x6b, 0x63) : QColor(0xd1, 0x2f, 0x25);
    case MainViewModel::StatusColor::Green:
        return dark ? QColor(0x4c, 0xd9, 0x6a) : QColor(0x1f, 0x8f, 0x3a);
    case MainViewModel::StatusColor::Yellow:
        return dark ? QColor(0xff, 0xd3, 0x3d) : QColor(0xb2, 0x7a, 0x00);
    // Secondary leaves the switch and takes the return below, which also answers for a value
    // outside the enumerators.
    case MainViewModel::StatusColor::Secondary:
        break;
    }
    return secondaryText(palette);
}

QColor StatusPalette::secondaryText(const QPalette& palette)
{
    QColor text = palette.color(QPalette::WindowText);
    text.setAlphaF(0.62f);
    return text;
}

QColor StatusPalette::errorText(const QPalette& palette)
{
    return colour(MainViewModel::StatusColor::Red, palette);
}
