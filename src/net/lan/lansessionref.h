#pragma once

#include <QString>

// Which phone's connection something came on: the session's number (never reused in a run) and the phone's
// address without its port. Cheap to copy: the address is shared.
struct LanSessionRef {
    quint64 id = 0;
    QString address;
};
