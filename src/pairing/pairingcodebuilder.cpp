/*
 * Turns the LAN candidates into the ordered address list of a pairing code, then that list into
 * the JSON payload, the texts around it and a log line. The list comes first, because build()
 * takes its addresses as given and neither filters nor cuts them. Nothing is kept here between
 * calls; the supplemental set belongs to the caller.
 */
#include "pairing/pairingcodebuilder.h"

#include "diagnostics/log.h"
#include "pairing/lanaddressdiscovery.h"
#include "pairing/pairingpayload.h"

#include <QSysInfo>

QStringList PairingCodeBuilder::qrAddressList(
    const QList<IPWithMeta>& candidates, QSet<QString>& supplementalLanIPs, const QStringList& selectedIPs)
{
    // Changes the caller's set: an address that has gone does not count as supplemental when it
    // comes back, unless the caller adds it again.
    supplementalLanIPs.intersect(LanAddressDiscovery::addressesOf(candidates));

    QStringList addresses;
    for (const IPWithMeta& candidate : candidates) {
        if (supplementalLanIPs.contains(candidate.ip))
            addresses.append(candidate.ip);
    }
    for (const QString& address : LanAddressDiscovery::pairingListFrom(candidates, selectedIPs)) {
        if (!supplementalLanIPs.contains(address))
            addresses.append(address);
    }
    // The pairing list alone may hold 10, so two supplemental addresses outside it push its last
    // two out.
    return addresses.mid(0, LanAddressDiscovery::maxPairingAddresses);
}

QStringList PairingCodeBuilder::qrAddressList(
    const LanAddressDiscovery& discovery, QSet<QString>& supplementalLanIPs, const QStringList& selectedIPs)
{
    return qrAddressList(discovery.candidates(), supplementalLanIPs, selectedIPs);
}

QString PairingCodeBuilder::snapshotText(quint16 port, const QStringList& addresses)
{
    return QString::number(port) + u'|' + addresses.join(u',');
}

PairingCode PairingCodeBuilder::build(
    const QStringList& addresses, bool changed, quint16 port, const QString& computerName, const QString& relayDeviceId)
{
    PairingCode code;
    // Set before the empty case returns, so losing the last address still leaves a snapshot to
    // compare, such as "8888|".
    code.snapshot = snapshotText(port, addresses);
    if (addresses.isEmpty()) {
        code.overlayText = noAddressOverlay;
        code.detail = noAddressDetail;
        if (changed)
            Log(QStringLiteral("[QR] 网络地址已变化 · 当前无可用局域网 IP"));
        return code;
    }

    code.payload = PairingPayload { addresses, port, computerName, relayDeviceId }.toJson();
    const QString first = addresses.first();
    const QString count = QString::number(addresses.size());
    code.detail = QStringLiteral("主 IP: ") + first + QStringLiteral("\n端口: ") + QString::number(port)
        + QStringLiteral("\n二维码包含 ") + count + QStringLiteral(" 个 IP: ") + addresses.join(QStringLiteral(", "))
        + QStringLiteral("\n\nAPP 会自动尝试连接所有 IP") + QStringLiteral("\n可在设置中选择要包含的 IP 地址");
    Log((changed ? QStringLiteral("[QR] 检测到网络地址变化，已自动刷新") : QStringLiteral("[QR] 已刷新"))
        + QStringLiteral(" · 主地址 ") + first + u':' + QString::number(port) + QStringLiteral(" · 地址数 ") + count
        + QStringLiteral(" · 载荷 ") + QString::number(code.payload.size()) + QStringLiteral(" 字节"));
    return code;
}

QString PairingCodeBuilder::computerName()
{
    return QSysInfo::machineHostName();
}
