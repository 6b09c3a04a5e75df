#include "ui/settings/settingsstyle.h"

#include <QLabel>

namespace SettingsStyle {

QLabel* heading(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPointSizeF(13);
    font.setWeight(QFont::Medium);
    label->setFont(font);
    return label;
}

QLabel* caption(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    setTextColor(label, secondaryColor(label->palette()));
    return label;
}

QColor secondaryColor(const QPalette& palette)
{
    QColor color = palette.color(QPalette::WindowText);
    color.setAlphaF(0.6);
    return color;
}

QColor statusColor(MainViewModel::StatusColor color, const QPalette& palette)
{
    const bool dark = palette.color(QPalette::Window).lightness() < 128;
    switch (color) {
    case MainViewModel::StatusColor::Red:
        return dark ? QColor(0xff, 0x6b, 0x6b) : QColor(0xc6, 0x28, 0x28);
    case MainViewModel::StatusColor::Green:
        return dark ? QColor(0x5c, 0xd6, 0x7a) : QColor(0x1e, 0x8e, 0x3e);
    case MainViewModel::StatusColor::Yellow:
        return dark ? QColor(0xff, 0xd3, 0x4d) : QColor(0xa8, 0x71, 0x00);
    case MainViewModel::StatusColor::Secondary:
        break;
    }
    return secondaryColor(palette);
}

void setTextColor(QLabel* label, const QColor& color)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

} // namespace SettingsStyle
