#pragma once

// What the parts of PhoneTrust share; included by its own files only.
#include "app/model/phonetrust.h"
#include "app/model/trustedphone.h"
#include "platform/clock.h"

#include <memory>

namespace PhoneTrustDetail {

inline const QString tag = QStringLiteral("[信任] ");
// The relay counts as one address for the request interval.
inline const QString relayAddress = QStringLiteral("relay");
inline const QString requestKey = QStringLiteral("request");

// The notification of a request, so that it can be taken back once answered.
inline QString requestTag(quint64 id)
{
    return QStringLiteral("phone-request-%1").arg(id);
}

inline QString relayKey(const QString& deviceId)
{
    return TrustedPhone::keyFor(PhoneTransport::Relay, {}, deviceId);
}

} // namespace PhoneTrustDetail

struct PhoneTrust::LanSession {
    QString address;
    PhoneIdentity identity;
    bool browser = false;
    // Let in by a 允许 that could not remember the phone, since it had not described itself.
    bool admitted = false;
    // Whether its identity is trusted, as of answeredGeneration.
    quint64 answeredGeneration = 0;
    bool trusted = false;
    // Announced to the user (or asked about, which names it too).
    bool announced = false;
    std::unique_ptr<ClockTimer> announceTimer;
};
