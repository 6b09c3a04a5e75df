#pragma once

#include <QString>

#include <optional>

// Whether Tessory starts when the user logs in.
class LoginItem {
public:
    virtual ~LoginItem() = default;
    virtual bool isEnabled() const = 0;
    // The error text when the change could not be made.
    virtual std::optional<QString> setEnabled(bool enabled) = 0;
};
