#pragma once

#include "app/model/phoneidentity.h"
#include "app/model/phonetransport.h"

#include <QMetaType>
#include <QString>

// A phone the user has allowed. Over the relay it is known by its relay device id (its name kept to show it);
// on the LAN by what it reports about itself.
struct TrustedPhone {
    Q_GADGET
    Q_PROPERTY(QString key READ key)
    Q_PROPERTY(PhoneTransport transport MEMBER transport)
    Q_PROPERTY(PhoneIdentity identity MEMBER identity)
    Q_PROPERTY(QString relayDeviceId MEMBER relayDeviceId)
    Q_PROPERTY(qint64 trustedAtMs MEMBER trustedAtMs)
    Q_PROPERTY(qint64 lastSeenMs MEMBER lastSeenMs)
    Q_PROPERTY(bool browserPage MEMBER browserPage)

public:
    PhoneTransport transport = PhoneTransport::Lan;
    PhoneIdentity identity;
    // Relay only.
    QString relayDeviceId;
    // Wall-clock milliseconds since the Unix epoch.
    qint64 trustedAtMs = 0;
    qint64 lastSeenMs = 0;
    // LAN only: it came through the browser page, which needs the page's token. Such a phone is known only there:
    // a browser describes itself in a few common words that any client could repeat.
    bool browserPage = false;

    bool operator==(const TrustedPhone&) const = default;

    // What tells two trusted phones apart; hand it back to PhoneTrust::forget.
    QString key() const { return keyFor(transport, identity, relayDeviceId, browserPage); }
    static QString keyFor(PhoneTransport transport, const PhoneIdentity& identity, const QString& relayDeviceId,
        bool browserPage = false);

    QString phoneText() const { return identity.displayText(); }
    // "局域网", "浏览器页面 · 局域网" or "云中继 · 手机 ID …".
    QString viaText() const;
};
Q_DECLARE_METATYPE(TrustedPhone)
