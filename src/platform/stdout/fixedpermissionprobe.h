#pragma once

#include "platform/permissionprobe.h"

// The answer of a backend that needs no display: always the same.
class FixedPermissionProbe final : public PermissionProbe {
public:
    explicit FixedPermissionProbe(PermissionFacts facts)
        : m_facts(std::move(facts))
    {
    }
    PermissionFacts check() override { return m_facts; }
    bool answerNeverChanges() const override { return true; }

private:
    PermissionFacts m_facts;
};
