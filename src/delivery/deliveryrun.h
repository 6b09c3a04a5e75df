#pragma once

#include "platform/cancellablewait.h"

#include <QPointer>
#include <QString>

#include <functional>

// What one consumer run hands its delivery steps: whether it may still post, and its cancellable wait.
// A step resumed after its owner is gone (a woken wait resumes later, from the event loop) touches nothing.
struct DeliveryRun {
    std::function<bool()> shouldContinue;
    QPointer<CancellableWait> wait;
    QPointer<QObject> owner;
    // Why the run may no longer post (cancelled, permission lost), for the log; empty while it may.
    std::function<QString()> whyStopped;

    bool alive() const { return !owner.isNull() && !wait.isNull(); }
    QString stopReason() const { return whyStopped ? whyStopped() : QString(); }
};
