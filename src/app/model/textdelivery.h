#pragma once

#include "delivery/textoptions.h"

#include <QString>

#include <functional>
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

    // The receipts journal that at-most-once delivery rests on. While it is broken, texts with ids are refused.
    // One that cannot be read needs a reset; one that cannot be written now recovers by itself.
    struct JournalProblem {
        QString file;
        QString reason;
        bool needsReset = true;
    };
    enum class JournalReset { NotNeeded, Reset, Failed };
    virtual std::optional<JournalProblem> journalProblem() const { return std::nullopt; }
    virtual void setOnJournalProblemChanged(std::function<void()>) { }
    // Moves a broken journal's files aside (they are kept) and starts a fresh journal.
    virtual JournalReset resetJournal() { return JournalReset::NotNeeded; }
};
