#pragma once

#include "platform/permissionprobe.h"

#include <atomic>

// Answers with `granted`; counts the checks. Safe to call from any thread.
class FakePermissionProbe final : public PermissionProbe {
public:
    PermissionFacts check() override
    {
        ++checks;
        PermissionFacts facts;
        facts.granted = granted;
        facts.input = QStringLiteral("fake");
        facts.x11WindowsOnly = x11WindowsOnly;
        return facts;
    }

    std::atomic<bool> granted = true;
    std::atomic<bool> x11WindowsOnly = false;
    std::atomic<int> checks = 0;
};
