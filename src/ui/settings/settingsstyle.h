#pragma once

#include "app/model/mainviewmodel.h"

#include <QColor>
#include <QPalette>
#include <QString>

class QLabel;
class QWidget;

// The few looks the settings pages share.
namespace SettingsStyle {

// A section heading: 13 points, medium weight.
QLabel* heading(const QString& text, QWidget* parent = nullptr);
// A caption in the dimmed label colour, wrapped.
QLabel* caption(const QString& text, QWidget* parent = nullptr);
QColor secondaryColor(const QPalette& palette);
// The status colours as the main window shows them.
QColor statusColor(MainViewModel::StatusColor color, const QPalette& palette);
void setTextColor(QLabel* label, const QColor& color);

} // namespace SettingsStyle
