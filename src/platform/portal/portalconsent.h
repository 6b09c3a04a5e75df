#pragma once

#include "platform/permissionprobe.h"

#include <QMutex>
#include <QString>

// Where the portal session stands, shared between the session on the main thread and the permission probe, which
// reads it from a worker thread.
class PortalConsent {
public:
    struct Snapshot {
        PermissionFacts::Consent consent = PermissionFacts::Consent::Waiting;
        // The session started with a keyboard among its devices and the warm-up has settled.
        bool keyboard = false;
        // Why the portal could not be used, for the diagnostics (a D-Bus error name or a short fact).
        QString problem;
    };

    Snapshot snapshot() const
    {
        QMutexLocker lock(&m_mutex);
        return m_snapshot;
    }
    void set(Snapshot snapshot)
    {
        QMutexLocker lock(&m_mutex);
        m_snapshot = std::move(snapshot);
    }

private:
    mutable QMutex m_mutex;
    Snapshot m_snapshot;
};
