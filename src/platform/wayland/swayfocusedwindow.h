#pragma once

#include "platform/frontmostapplication.h"

#include <QByteArray>
#include <QString>

// The window that sway's tree (GET_TREE) marks as focused.
struct SwayFocusedWindow {
    enum class Outcome {
        Window, // a view has the focus
        Nothing, // an empty workspace, a split container or no output has it: keys would reach no application
        Malformed, // not a tree as sway writes it
    };

    Outcome outcome = Outcome::Malformed;
    quint64 id = 0; // sway's container id
    qint64 pid = 0;
    bool xwayland = false;
    QString appId; // a native window's app_id, or an X11 window's WM_CLASS class
    QString instance; // an X11 window's WM_CLASS instance

    static SwayFocusedWindow fromTree(const QByteArray& json);
    FrontmostApp toApp(qint64 ownPid) const;
};
