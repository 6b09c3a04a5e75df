#pragma once

#include "platform/permissionprobe.h"

// Key events may be posted when the X display is reachable and offers XTEST; in a Wayland session that holds for
// X11 windows only, which the facts say.
class X11PermissionProbe final : public PermissionProbe {
public:
    PermissionFacts check() override;
};
