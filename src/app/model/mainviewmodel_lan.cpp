// The LAN change monitor: keeps the pairing code in step with the desktop's addresses.
#include "app/model/apphost.h"
#include "app/model/mainviewmodel.h"
#include "diagnostics/log.h"
#include "pairing/lanaddressdiscovery.h"
#include "pairing/pairingcodebuilder.h"
#include "platform/clock.h"

#include <QPointer>

#include <algorithm>

// Polls the desktop's addresses on a timer and rebuilds the pairing code when the port or address
// list no longer matches the one it was built from. New addresses can also raise a notice, whose
// repair action rebuilds the code and opens the window. Changes in the server's listening state
// rebuild it too, and withholding blanks the code together with its browser address.
void MainViewModel::startLanMonitor()
{
    // The poll alone sees every change within one interval; no separate change source is needed.
    QPointer<MainViewModel> self(this);
    m_lanAddressPollTimer = m_clock.createTimer(this, [self] {
        if (self)
            self->checkLanChange();
    });
    m_lanAddressPollTimer->start(lanPollIntervalMs, true);
}

void MainViewModel::checkLanChange()
{
    if (!m_isStarted || !m_canShowPairing)
        return;
    const QSet<QString> current = m_services.addresses->currentAddresses();
    QStringList added;
    // The first pass only records a baseline. If it sees {A, B}, nothing is new; a later {A, B, C}
    // yields C.
    if (m_lanAddressSnapshotInitialized) {
        for (const QString& address : current) {
            if (!m_observedLanIPs.contains(address))
                added.append(address);
        }
        // QSet has no fixed order, so sorting keeps the result stable.
        std::sort(added.begin(), added.end());
    }
    // Replaced even while a phone is connected, so an address that appears then is not announced
    // after it disconnects. One that vanishes and returns counts as new again.
    m_observedLanIPs = current;
    m_lanAddressSnapshotInitialized = true;

    // This reads the displayed status text, so the wording for a connected phone must keep this
    // prefix.
    const bool connected = m_phoneStatusText.startsWith(QStringLiteral("已连接"));
    if (!added.isEmpty() && !connected) {
        for (const QString& address : std::as_const(added))
            m_supplementalLanIPs.insert(address);
    }
    const QStringList list = qrAddressList();
    QStringList shown;
    for (const QString& address : std::as_const(added)) {
        if (list.contains(address))
            shown.append(address);
    }
    const qint64 now = m_clock.uptimeMs();
    // The first notice passes because no time is stored yet; later ones need lanNoticeIntervalMs
    // between them.
    if (!shown.isEmpty() && !connected && (!m_lastLanNoticeAt || now - *m_lastLanNoticeAt >= lanNoticeIntervalMs)) {
        m_lastLanNoticeAt = now;
        setShowLanEnvironmentNotice(true);
        Log(QStringLiteral("[网络] 检测到新的局域网环境 · 新增地址数 %1 · 二维码已同步更新").arg(shown.size()));
        if (!m_services.host->isMainWindowInFront()) {
            postUserNotification(QStringLiteral("发现新的局域网环境"),
                QStringLiteral("点击通知打开最新二维码，再用手机重新扫码即可切换到局域网连接。"),
                { { QStringLiteral("action"), QStringLiteral("lan-repair") } });
        }
    }
    // Runs without a new address as well, so a removed one also updates the code.
    if (PairingCodeBuilder::snapshotText(m_port, list) != m_qrNetworkSnapshot)
        buildPairingCode(list, true);
}

void MainViewModel::repairLanPairing()
{
    rebuildPairingCode();
    setShowLanEnvironmentNotice(false);
    Log(QStringLiteral("[QR] 用户根据新局域网提示重新扫码配对"));
    if (m_openMainWindowAction)
        m_openMainWindowAction();
}

void MainViewModel::applyListening(bool listening, const QString& line)
{
    // Stored before the rebuild, since withholdPairingCode copies this line into the pairing
    // detail.
    assign(m_listenLine, line, &MainViewModel::listenLineChanged);
    if (m_lanListening == listening)
        return;
    m_lanListening = listening;
    rebuildPairingCode();
}

void MainViewModel::withholdPairingCode()
{
    m_qrNetworkSnapshot.clear();
    updateBrowserPageAddress({});
    assign(m_qrCodePayload, QByteArray(), &MainViewModel::qrCodePayloadChanged);
    // Only a reported failure to listen explains itself with the port; otherwise both texts are
    // emptied.
    if (m_lanListening == false) {
        assign(m_qrOverlayText, QStringLiteral("局域网端口 %1 不可用\n\n配对码暂不显示").arg(m_port),
            &MainViewModel::qrOverlayTextChanged);
        assign(m_pairingDetail, m_listenLine, &MainViewModel::pairingDetailChanged);
    } else {
        assign(m_qrOverlayText, QString(), &MainViewModel::qrOverlayTextChanged);
        assign(m_pairingDetail, QString(), &MainViewModel::pairingDetailChanged);
    }
}
