#pragma once

#include "pairing/ipwithmeta.h"
#include "pairing/pairingcode.h"

#include <QList>
#include <QSet>
#include <QStringList>

class LanAddressDiscovery;

// The address list of the pairing code and the texts shown with it. The caller renders the payload as an image
// (QrImage) or as terminal text (QrMatrix) and decides whether pairing may be shown at all.
class PairingCodeBuilder {
public:
    static inline const QString noAddressOverlay = QStringLiteral("无法获取局域网 IP\n\n仅可使用本机调试（127.0.0.1）");
    static inline const QString noAddressDetail = QStringLiteral("当前没有可用于手机连接的局域网 IPv4 地址");

    // Drops supplemental addresses that are gone, then lists the remaining supplemental ones first (in enumeration
    // order) and the pairing list after them, at most 10 in all.
    static QStringList qrAddressList(
        const QList<IPWithMeta>& candidates, QSet<QString>& supplementalLanIPs, const QStringList& selectedIPs);
    static QStringList qrAddressList(
        const LanAddressDiscovery& discovery, QSet<QString>& supplementalLanIPs, const QStringList& selectedIPs);

    static QString snapshotText(quint16 port, const QStringList& addresses);

    // The code for these addresses, with its log line; changed says the LAN change monitor asked for it.
    static PairingCode build(const QStringList& addresses, bool changed, quint16 port, const QString& computerName,
        const QString& relayDeviceId);

    // The desktop's host name, as the payload names it.
    static QString computerName();
};
