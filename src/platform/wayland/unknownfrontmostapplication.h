#pragma once

#include "platform/frontmostapplication.h"

// A desktop that tells no client which window has the focus (GNOME): only this process's own windows are known.
class UnknownFrontmostApplication final : public FrontmostApplication {
public:
    std::optional<FrontmostApp> current() override;
};
