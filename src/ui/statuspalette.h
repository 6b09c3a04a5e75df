#pragma once

#include "app/model/mainviewmodel.h"

#include <QColor>
#include <QPalette>

// The model's status colours as they read on the current palette: deeper tones on light windows, brighter ones on
// dark windows, the dimmed label colour for "secondary".
class StatusPalette {
public:
    static bool isDark(const QPalette& palette);
    static QColor colour(MainViewModel::StatusColor status, const QPalette& palette);
    static QColor secondaryText(const QPalette& palette);
    static QColor errorText(const QPalette& palette);
};
