/*
 * Words the way a phone came in, with the relay id shortened for display.
 */
#include "app/model/phonerequest.h"

QString PhoneRequest::viaText() const
{
    if (transport == PhoneTransport::Relay)
        return QStringLiteral("云中继 · 手机 ID ") + PhoneIdentity::shownRelayId(relayDeviceId);
    return (browserPage ? QStringLiteral("浏览器页面 · 局域网 ") : QStringLiteral("局域网 ")) + address;
}
