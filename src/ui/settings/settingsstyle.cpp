/*
 * Builds the labels the settings pages share and sets their text colours, leaving the choice of
 * colour to StatusPalette.
 */
#include "ui/settings/settingsstyle.h"

#include "ui/statuspalette.h"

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
    return StatusPalette::secondaryText(palette);
}

QColor statusColor(MainViewModel::StatusColor color, const QPalette& palette)
{
    return StatusPalette::colour(color, palette);
}

void setTextColor(QLabel* label, const QColor& color)
{
    // Changes one role in a copy of the palette, so the others stay as they were. The colour is
    // fixed here: a later theme change needs another call.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

} // namespace SettingsStyle
