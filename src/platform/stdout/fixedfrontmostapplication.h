#pragma once

#include "platform/frontmostapplication.h"

// A frontmost application that never changes: the output stream of the stdout backend, or nothing at all.
class FixedFrontmostApplication final : public FrontmostApplication {
public:
    explicit FixedFrontmostApplication(std::optional<FrontmostApp> app)
        : m_app(app)
    {
    }
    std::optional<FrontmostApp> current() override { return m_app; }

private:
    std::optional<FrontmostApp> m_app;
};
