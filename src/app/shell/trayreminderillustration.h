#pragma once

#include <QPalette>
#include <QPixmap>

// A sketch of a desktop panel with the Tessory tray icon framed, for the tray reminder.
class TrayReminderIllustration {
public:
    static constexpr int width = 300;
    static constexpr int height = 44;
    // The panel stays apart from the window's own background, light or dark.
    static QPixmap draw(qreal devicePixelRatio, const QPalette& palette);
};
