#pragma once

#include "platform/cancellablewait.h"

#include <QPointer>

#include <functional>

// What one consumer run hands its delivery steps: whether it may still post, and its cancellable wait.
// A step resumed after its owner is gone (a woken wait resumes later, from the event loop) touches nothing.
struct DeliveryRun {
    std::function<bool()> shouldContinue;
    QPointer<CancellableWait> wait;
    QPointer<QObject> owner;

    bool alive() const { return !owner.isNull() && !wait.isNull(); }
};
