/*
 * Reports whether keys may be sent from the consent state shared with the portal session, and
 * passes a renewed question on to the callback given at construction.
 */
#include "platform/portal/portalpermissionprobe.h"

PortalPermissionProbe::PortalPermissionProbe(
    std::shared_ptr<PortalConsent> consent, QString reason, std::function<void()> request)
    : m_consent(std::move(consent))
    , m_reason(std::move(reason))
    , m_request(std::move(request))
{
}

PermissionFacts PortalPermissionProbe::check()
{
    // One copy serves the whole answer, so consent and keyboard belong to the same moment even if
    // the session changes them meanwhile.
    const PortalConsent::Snapshot now = m_consent->snapshot();
    PermissionFacts facts;
    facts.input = QStringLiteral("portal");
    facts.reason = m_reason;
    facts.display = qEnvironmentVariable("WAYLAND_DISPLAY");
    facts.displayReachable = !facts.display.isEmpty();
    facts.consent = now.consent;
    // Consent alone is not enough: the keyboard flag must be set as well.
    facts.granted = now.consent == PermissionFacts::Consent::Granted && now.keyboard;
    return facts;
}

void PortalPermissionProbe::request()
{
    const PermissionFacts::Consent consent = m_consent->snapshot().consent;
    // A question already open, or a session already running, is not asked again.
    if (consent != PermissionFacts::Consent::Waiting && consent != PermissionFacts::Consent::Granted && m_request)
        m_request();
}
