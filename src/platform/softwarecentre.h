#pragma once

#include <QString>
#include <QUrl>

// The desktop's software centre, reached through an appstream: link, which the software centres of GNOME and KDE
// handle by showing the application's page (with its update, when the package manager has one).
class SoftwareCentre {
public:
    static QUrl applicationPage(const QString& appstreamId);
    // Whether an installed program says it handles appstream: links, in the desktop's application associations
    // (mimeinfo.cache and mimeapps.list of the XDG data and configuration folders).
    static bool isAvailable();
};
