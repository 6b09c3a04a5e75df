#include "app/model/phonerequest.h"

QString PhoneRequest::viaText() const
{
    if (transport == PhoneTransport::Relay)
        return QStringLiteral("云中继 · 手机 ID ") + PhoneIdentity::shownRelayId(relayDeviceId);
    return QStringLiteral("局域网 ") + address;
}
