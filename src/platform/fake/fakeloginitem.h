/*
 * Keeps the login setting in memory and can be made to refuse changes.
 */
#pragma once

#include "platform/loginitem.h"

class FakeLoginItem final : public LoginItem {
public:
    bool isEnabled() const override { return enabled; }
    std::optional<QString> setEnabled(bool value) override
    {
        /* Refused attempts count too, though they leave `enabled` as it was. */
        ++changes;
        if (failure)
            return failure;
        enabled = value;
        return std::nullopt;
    }

    bool enabled = false;
    int changes = 0;
    std::optional<QString> failure;
};
