#pragma once

#include <QString>

// Which phone's connection something came on: the session's number (never reused in a run), the phone's address
// without its port, and whether it came through the browser page (with the page's token). Cheap to copy.
struct LanSessionRef {
    quint64 id = 0;
    QString address;
    bool browser = false;
};
