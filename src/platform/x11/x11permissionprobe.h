#pragma once

#include "platform/permissionprobe.h"

// Key events may be posted when the X display is reachable and offers XTEST; in a Wayland session that holds for
// X11 windows only, which the facts say.
class X11PermissionProbe final : public PermissionProbe {
public:
    explicit X11PermissionProbe(QString reason = {})
        : m_reason(std::move(reason))
    {
    }
    PermissionFacts check() override;

private:
    QString m_reason;
};
