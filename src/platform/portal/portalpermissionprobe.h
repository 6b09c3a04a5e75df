#pragma once

#include "platform/permissionprobe.h"
#include "platform/portal/portalconsent.h"

#include <functional>
#include <memory>

// Keys may be sent once the portal session has started with a keyboard. check() only reads the shared state, so
// it is safe on the worker thread; request() asks the desktop again and must run on the main thread.
class PortalPermissionProbe final : public PermissionProbe {
public:
    PortalPermissionProbe(std::shared_ptr<PortalConsent> consent, QString reason, std::function<void()> request);

    PermissionFacts check() override;
    void request() override;

private:
    std::shared_ptr<PortalConsent> m_consent;
    QString m_reason;
    std::function<void()> m_request;
};
