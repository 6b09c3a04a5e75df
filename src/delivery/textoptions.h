#pragma once

#include <functional>
#include <optional>

// The phone's options for one text. An option counts only when set and true; a text without options behaves
// like options with every field unset.
struct TextOptions {
    std::optional<bool> autoNewline;
    std::optional<bool> paragraphSpace;
    std::optional<bool> pressEnter;

    bool operator==(const TextOptions&) const = default;

    static bool isOn(const std::optional<TextOptions>& options, std::optional<bool> TextOptions::*field)
    {
        return options && ((*options).*field).value_or(false);
    }
};

// Called exactly once, on the main thread, with whether the text was delivered.
using DeliveryCompletion = std::function<void(bool delivered)>;
