#pragma once

#include "delivery/textoptions.h"

#include <QString>

#include <optional>

// The delivery service as the coordinator uses it; main thread only.
class TextDelivery {
public:
    virtual ~TextDelivery() = default;
    // The completion is called exactly once, possibly before this returns.
    virtual bool deliver(const QString& text, const std::optional<QString>& mode,
        const std::optional<TextOptions>& options, const QString& messageId, DeliveryCompletion completion)
        = 0;
    virtual void cancelAll() = 0;
    virtual bool hasPendingInput() const = 0;
};
