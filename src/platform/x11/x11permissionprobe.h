#pragma once

#include "platform/permissionprobe.h"

// Key events may be posted when the X display is reachable and offers XTEST.
class X11PermissionProbe final : public PermissionProbe {
public:
    PermissionFacts check() override;
};
