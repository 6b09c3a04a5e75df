#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

// The process-wide input-permission status as the coordinator uses it; main thread only.
class PermissionGate {
public:
    virtual ~PermissionGate() = default;
    // Renews the cached status and yields the new canPostEvents.
    virtual QCoro::Task<bool> refreshPermissionStatus() = 0;
    virtual bool canPostEvents() const = 0;
    virtual bool axTrusted() const = 0;
    virtual QString permissionDiagnostics() const = 0;
    virtual QString applicationDisplayName() const = 0;
    // What keeps texts from being typed on this desktop, for the status line; empty when unknown.
    virtual QString missingPermissionText() const { return {}; }
    virtual void startPermissionRefresh() = 0;
    virtual void stopPermissionRefresh() = 0;
};
