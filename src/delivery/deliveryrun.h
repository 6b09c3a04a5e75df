#pragma once

#include "platform/cancellablewait.h"

#include <QPointer>

#include <functional>

// What one consumer run hands its delivery steps: whether it may still post, and its cancellable wait.
struct DeliveryRun {
    std::function<bool()> shouldContinue;
    QPointer<CancellableWait> wait;
};
