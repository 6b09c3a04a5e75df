#include "platform/wayland/unknownfocus.h"

#include <QGuiApplication>

FrontmostApp unknownFocus()
{
    FrontmostApp app;
    const auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (gui && (QGuiApplication::focusWindow() || QGuiApplication::applicationState() == Qt::ApplicationActive)) {
        // Named by our process, so a delivery that began elsewhere sees the focus move here and stops.
        app.pid = QCoreApplication::applicationPid();
        app.isOwn = true;
        return app;
    }
    app.focusKnown = false;
    return app;
}
