#pragma once

#include "delivery/deliveryrun.h"
#include "platform/inputbackend.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

class Clock;
class HeldModifiers;

// Types a text into the frontmost application one grapheme cluster at a time, and presses Return.
class KeystrokeTyper {
public:
    static constexpr qint64 leadInMs = 50;
    static constexpr qint64 characterPauseMs = 12;
    static constexpr qint64 minimumGapMs = 8;
    static constexpr qint64 scheduleSlackMs = 50;
    // How long a modifier that cannot be let go from here (a key the user holds) may stay down before the text fails.
    static constexpr qint64 modifierReleaseWaitMs = 1000;
    static constexpr qint64 modifierPollMs = 20;

    KeystrokeTyper(const InputBackend& backend, Clock& clock);

    // A text that stops part-way says why in one log line (never what it held).
    QCoro::Task<bool> typeText(QString text, DeliveryRun run);
    bool pressReturn(const std::optional<FrontmostApp>& noted, const DeliveryRun& run);
    // Whether keys may go to this window: there is one, and it is not ours. Says in the log why not.
    static bool isTypingTarget(const std::optional<FrontmostApp>& target);
    // Why keys may no longer go to `target`, in the log's words; empty while it still has the focus.
    QString focusLeft(const FrontmostApp& target);

private:
    struct Progress {
        qsizetype typed = 0;
        QString stopped;
    };

    QCoro::Task<bool> typeClusters(
        const QStringList& clusters, std::optional<FrontmostApp> target, DeliveryRun run, Progress& progress);
    bool stillFrontmost(const FrontmostApp& target);
    QCoro::Task<bool> keysFree(HeldModifiers& held, const DeliveryRun& run, Progress& progress);
    QCoro::Task<bool> pauseUntil(const DeliveryRun& run, qint64 due);

    InputBackend m_backend;
    Clock& m_clock;
};
