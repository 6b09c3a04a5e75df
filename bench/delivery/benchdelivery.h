#pragma once

#include "delivery/permissionstatus.h"
#include "delivery/textinputservice.h"
#include "platform/clock.h"
#include "platform/inputbackend.h"
#include "support/testsupport.h"

#include <qcoro/qcorotask.h>

// The typing benchmarks' delivery service over a real backend: its permission checked once before any text, the
// "type instead of paste" setting in `typeKeys`.
struct BenchDelivery {
    BenchDelivery(const InputBackend& backend, const QString& journalPath)
        : permission(backend.permission, Clock::system())
        , service(backend, dependencies(journalPath))
    {
        bool checked = false;
        // Named: the coroutine refers to the closure until it ends.
        const auto check = [&]() -> QCoro::Task<void> {
            co_await permission.refreshPermissionStatus();
            checked = true;
        };
        check();
        TestSupport::waitUntil([&] { return checked; });
    }

    bool typeKeys = true;
    PermissionStatus permission;
    TextInputService service;

private:
    TextInputService::Dependencies dependencies(const QString& journalPath)
    {
        TextInputService::Dependencies result;
        result.permission = &permission;
        result.journalPath = journalPath;
        result.typeKeysSetting = [this] { return typeKeys; };
        return result;
    }
};
