#pragma once

#include "app/model/phoneidentity.h"
#include "app/model/phonetransport.h"

#include <QList>
#include <QMetaType>
#include <QString>

// A phone that the user has not allowed yet, waiting for 允许 or 拒绝. Its texts wait with it, neither typed nor
// acknowledged.
struct PhoneRequest {
    Q_GADGET
    Q_PROPERTY(quint64 id MEMBER id)
    Q_PROPERTY(PhoneTransport transport MEMBER transport)
    Q_PROPERTY(QString address MEMBER address)
    Q_PROPERTY(QString relayDeviceId MEMBER relayDeviceId)
    Q_PROPERTY(PhoneIdentity identity MEMBER identity)
    Q_PROPERTY(bool remembersPhone MEMBER remembersPhone)
    Q_PROPERTY(int waitingTexts MEMBER waitingTexts)
    Q_PROPERTY(bool browserPage MEMBER browserPage)

public:
    // Never 0 and never reused in a run: answering by id never answers a newer request by mistake.
    quint64 id = 0;
    PhoneTransport transport = PhoneTransport::Lan;
    // LAN: the phone's address (without port). Empty for the relay.
    QString address;
    // Relay: the phone's relay device id. Empty for the LAN.
    QString relayDeviceId;
    PhoneIdentity identity;
    // 允许 remembers the phone; false for a LAN phone that has not described itself, which 允许 lets in for its
    // current connection only.
    bool remembersPhone = false;
    // Texts waiting for the answer.
    int waitingTexts = 0;
    // LAN only: it came through the browser page (with the page's token); it is remembered as such.
    bool browserPage = false;

    bool operator==(const PhoneRequest&) const = default;

    // "小米 13 (2211133C · Xiaomi)", or "未知设备".
    QString phoneText() const { return identity.displayText(); }
    // "局域网 192.168.1.7", "浏览器页面 · 局域网 192.168.1.7" or "云中继 · 手机 ID …".
    QString viaText() const;
    // Both, for one line: "小米 13 (2211133C · Xiaomi) · 局域网 192.168.1.7".
    QString summary() const { return phoneText() + QStringLiteral(" · ") + viaText(); }
};
Q_DECLARE_METATYPE(PhoneRequest)
