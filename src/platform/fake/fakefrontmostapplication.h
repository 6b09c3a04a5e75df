/*
 * Reports a focused application and its key support from two public fields.
 */
#pragma once

#include "platform/frontmostapplication.h"

// Answers with whatever the test put in `app`.
class FakeFrontmostApplication final : public FrontmostApplication {
public:
    std::optional<FrontmostApp> current() override { return app; }
    bool takesKeysBeyondBmp(const FrontmostApp&) override { return keysBeyondBmp; }

    // Starts as another program's window; reset it to report no focus.
    std::optional<FrontmostApp> app = FrontmostApp { 4242, 7, false, PasteShortcut::ControlV };
    bool keysBeyondBmp = true;
};
