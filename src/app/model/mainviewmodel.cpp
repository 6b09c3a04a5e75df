/*
 * Starts and stops the LAN server and the relay, and turns their states into the texts and colours
 * the windows show. Construction only wires callbacks; startServices() opens the network and
 * stopServices() undoes it. Status flows one way: a state change or setting updates a member, an
 * update method derives text and colour from the members and the configuration, and assign()
 * signals what differs. The phone status depends on the relay peer, so the cloud status update
 * clears a lost peer before asking for the phone status again. The pairing code is rebuilt from
 * the chosen addresses and needs a listening server.
 */
#include "app/model/mainviewmodel.h"

#include "app/model/apphost.h"
#include "app/model/browseraccess.h"
#include "app/model/permissiongate.h"
#include "app/model/phonetrust.h"
#include "app/model/textdelivery.h"
#include "app/model/updatercontrol.h"
#include "config/appconfig.h"
#include "diagnostics/log.h"
#include "pairing/lanaddressdiscovery.h"
#include "pairing/pairingcodebuilder.h"
#include "platform/clock.h"
#include "platform/loginitem.h"
#include "platform/notificationcenter.h"
#include "preview/previewoverlay.h"

#include <QFile>
#include <QPointer>
#include <QUuid>

#include <memory>
#include <utility>

namespace {

const QString relayKeyRefusedText = QStringLiteral("云中继拒绝了本机：会话已属于另一台电脑");

} // namespace

// Members initialise in the header's order, and m_services must stay first: the clock and config
// references and the factories below are read from it. Callbacks are installed in the body, when
// the members they use exist, and the server gets its token before startServices() can start it.
MainViewModel::MainViewModel(MainViewModelServices services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_clock(*m_services.clock)
    , m_config(*m_services.config)
    , m_textInput(m_services.makeTextInput())
    , m_inputOverlay(m_services.makeOverlay())
    , m_trust(std::make_unique<PhoneTrust>(PhoneTrust::Services { m_services.clock, m_services.config,
          m_services.notifications, m_services.host, m_services.trustedPhonesPath }))
    , m_phoneStatusText(QStringLiteral("未连接"))
    , m_cloudStatusText(QStringLiteral("云中继未启用"))
    , m_showStartupSetup(!m_config.hasReviewedLoginStartup())
    , m_localServer(m_services.makeLocalServer())
    , m_browser(std::make_unique<BrowserAccess>(m_services.browserTokenFile))
    , m_relay(m_services.makeRelay())
    , m_port(m_services.port)
    , m_didAttemptAutomaticAccessibilityRestart(QFile::exists(m_services.restartMarkerPath))
    , m_restartMarkerMayExist(m_didAttemptAutomaticAccessibilityRestart)
{
    installServerCallbacks();
    m_localServer->setBrowserToken(m_browser->token());
    installRelayCallbacks();
    installTrust();
    m_textInput->setOnJournalProblemChanged([this] { updateReceiptsStatus(); });
    // Picks up a journal problem that was already there before the callback was set.
    updateReceiptsStatus();
}

MainViewModel::~MainViewModel()
{
    // The journal may still report while it closes, after this object's fields are gone.
    m_textInput->setOnJournalProblemChanged({});
    // What still waits for the user is answered while the transports that carry the answers are still here.
    m_trust.reset();
    // The services go first: their threads may still post work here until they are stopped.
    m_relay.reset();
    m_localServer.reset();
    m_lanAddressPollTimer.reset();
}

void MainViewModel::setShowLanEnvironmentNotice(bool value)
{
    // assign() signals only on a difference, so a window that writes back the value it was just
    // told of causes no further signal.
    assign(m_showLanEnvironmentNotice, value, &MainViewModel::showLanEnvironmentNoticeChanged);
}

void MainViewModel::setShowStatusPanel(bool value)
{
    assign(m_showStatusPanel, value, &MainViewModel::showStatusPanelChanged);
}

void MainViewModel::startServices()
{
    if (m_isStarted)
        return;
    // Set before the steps below, because applyRelaySetting() starts the relay only while this is
    // true.
    m_isStarted = true;

    QString version = m_services.host->shortVersion();
    if (version.isEmpty())
        version = QStringLiteral("unknown");
    Log(QStringLiteral("[App] Tessory %1 启动 · PID %2 · 本机端口 %3")
            .arg(version)
            .arg(m_services.host->processId())
            .arg(m_port));
    Log(QStringLiteral("[Log] 已开启本地诊断日志（不记录输入内容）"));
    checkStorageFolders();
    m_services.notifications->requestAuthorization();
    refreshAccessibility();
    // A missing or empty saved choice leaves the selection alone; an empty selection stands for
    // all addresses, as in chosenAddressSet().
    if (const auto chosen = m_config.selectedIPs(); chosen && !chosen->isEmpty())
        m_selectedIPs = *chosen;
    m_observedLanIPs = m_services.addresses->currentAddresses();
    m_lanAddressSnapshotInitialized = true;
    m_localServer->start(m_port);
    applyRelaySetting(false);
    rebuildPairingCode();
    startLanMonitor();
}

void MainViewModel::stopServices()
{
    if (!m_isStarted)
        return;
    m_isStarted = false;
    m_inputOverlay->hide();
    if (m_accessibilityRefreshTask)
        m_accessibilityRefreshCancelled = true;
    m_services.permission->stopPermissionRefresh();
    Log(QStringLiteral("[App] 正在退出并停止网络服务"));
    m_textInput->cancelAll();
    m_lanAddressPollTimer.reset();
    m_relay->stop();
    m_localServer->stop();
}

void MainViewModel::prepareForQuit()
{
    if (m_isQuittingFromAccessibilityGate)
        return;
    m_isQuittingFromAccessibilityGate = true;
    // Scheduled before the shutdown steps, so that if one of them hangs the process still ends
    // after forcedExitDelayMs, 2000 ms.
    m_services.host->scheduleForcedExit(forcedExitDelayMs);
    Log(QStringLiteral("[App] 已请求退出 · PID %1").arg(m_services.host->processId()));
    // Repeated here because stopServices() returns at once when the services were never started,
    // and the permission refresh may be running even then.
    m_services.permission->stopPermissionRefresh();
    stopServices();
    m_services.host->endAttachedSheets();
}

void MainViewModel::quitApplication()
{
    if (m_isQuittingFromAccessibilityGate)
        return;
    prepareForQuit();
    QPointer<MainViewModel> self(this);
    // Queued so that the request runs from the event loop after the caller has returned. The
    // quitting flag set by prepareForQuit() keeps a second call from queuing another.
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (self)
                self->m_services.host->requestTerminate();
        },
        Qt::QueuedConnection);
}

bool MainViewModel::isBusy() const
{
    // A preview counts only while it is both visible and listening; one that is merely still on
    // screen does not make the application busy.
    const InputPreviewState& preview = m_inputOverlay->state();
    return m_textInput->hasPendingInput() || (preview.visible && preview.listening) || m_showStartupSetup
        || !m_canShowPairing;
}

QString MainViewModel::connectionDescription(const QString& name, const QString& detail, const QString& model)
{
    // For name "A", model "B" and detail "C" this gives "已连接到 A (B · C)". The arguments go to one
    // arg() call, which replaces in a single pass, so a phone name containing "%2" stays as it is;
    // chained calls would substitute into it.
    if (!model.isEmpty())
        return QStringLiteral("已连接到 %1 (%2 · %3)").arg(name, model, detail);
    if (!detail.isEmpty())
        return QStringLiteral("已连接到 %1 (%2)").arg(name, detail);
    return QStringLiteral("已连接到 ") + name;
}

// A LAN connection wins over a relay peer, which counts only while the relay is enabled in the
// settings. The destructor resets m_trust before the transports, hence the null test before the
// pending request is looked up.
void MainViewModel::updatePhoneStatus()
{
    QString text;
    StatusColor color;
    bool hint;
    if (m_localConnectionState == LanServer::State::Connected) {
        text = m_localPhoneDescription.value_or(QStringLiteral("已连接"));
        color = StatusColor::Green;
        hint = false;
    } else if (!m_config.cloudEnabled() || !m_relayPeer) {
        // With no phone on either path, nothing is left to update or end the preview, so it is
        // taken down here.
        m_inputOverlay->hide();
        const bool waiting = m_localConnectionState == LanServer::State::Connecting;
        text = waiting ? QStringLiteral("等待手机连接") : QStringLiteral("未连接");
        color = waiting ? StatusColor::Secondary : StatusColor::Red;
        hint = true;
    } else {
        const QString name = m_relayPeer->name.value_or(QString());
        text = name.isEmpty() ? QStringLiteral("已连接（云端中继）")
                              : QStringLiteral("已连接到 ") + name + QStringLiteral("（云端中继）");
        color = StatusColor::Green;
        hint = false;
    }
    // A phone nobody has allowed yet is connected but may not type: the status must not read as if it could.
    if (color == StatusColor::Green && m_trust && m_trust->hasPendingRequest()) {
        text = QStringLiteral("等待允许新手机");
        color = StatusColor::Yellow;
    }
    assign(m_phoneStatusText, text, &MainViewModel::phoneStatusTextChanged);
    assign(m_phoneStatusColor, color, &MainViewModel::phoneStatusColorChanged);
    assign(m_showQRHint, hint, &MainViewModel::showQRHintChanged);
    // Green is a phone connected, over the LAN or the relay: the user has paired.
    if (color == StatusColor::Green && m_services.updater)
        m_services.updater->phoneConnected();
}

void MainViewModel::updateCloudStatus(RelayConnection::State state)
{
    const bool enabled = m_config.cloudEnabled();
    if (state != RelayConnection::State::Connected || !enabled) {
        // The trust component hears of the loss only if there was a peer to lose.
        if (m_relayPeer)
            m_trust->relayPeerChanged(std::nullopt, std::nullopt);
        // Must come before updatePhoneStatus(), which would otherwise still find the peer and
        // report a cloud connection.
        m_relayPeer.reset();
        updatePhoneStatus();
    }
    // The refusal stands until the relay accepts this desktop again, through the reconnects in between.
    if (state == RelayConnection::State::Connected || state == RelayConnection::State::Disabled || !enabled)
        m_relayKeyRefused = false;
    QString text = QStringLiteral("云中继未启用");
    StatusColor color = StatusColor::Secondary;
    if (enabled) {
        switch (state) {
        case RelayConnection::State::Disabled:
            break;
        case RelayConnection::State::Disconnected:
        case RelayConnection::State::Connecting:
            if (m_relayKeyRefused) {
                text = relayKeyRefusedText;
                color = StatusColor::Red;
            } else if (state == RelayConnection::State::Disconnected) {
                text = QStringLiteral("中继服务器未连接");
            } else {
                text = QStringLiteral("连接中继服务器中...");
                color = StatusColor::Yellow;
            }
            break;
        case RelayConnection::State::Connected:
            text = QStringLiteral("中继服务器已连接");
            color = StatusColor::Green;
            break;
        }
    }
    assign(m_cloudStatusText, text, &MainViewModel::cloudStatusTextChanged);
    assign(m_cloudStatusColor, color, &MainViewModel::cloudStatusColorChanged);
}

void MainViewModel::applyRelaySetting(bool restart)
{
    if (m_isStarted && m_config.cloudEnabled()) {
        if (restart) {
            // A deliberate restart forgets the earlier refusal, so the status can show connecting
            // again instead of staying red.
            m_relayKeyRefused = false;
            m_relay->stop();
        }
        m_relay->start(m_config.stableRelayDeviceId());
        return;
    }
    m_relay->stop();
    // Also reached when the services are not started. The state is applied directly, so the peer
    // and the refusal are cleared without waiting for a report from the relay.
    updateCloudStatus(RelayConnection::State::Disabled);
}

void MainViewModel::applySettings(const QStringList& addresses, bool relayEnabled, bool restartRelay)
{
    m_selectedIPs = addresses;
    // A new explicit choice replaces the supplemental addresses, which would otherwise still go
    // into the code built below.
    m_supplementalLanIPs.clear();
    m_config.setSelectedIPs(addresses);
    // Saved before applyRelaySetting(), which reads the setting back from the configuration to
    // choose between start and stop.
    m_config.setCloudEnabled(relayEnabled);
    rebuildPairingCode();
    applyRelaySetting(restartRelay);
}

QSet<QString> MainViewModel::chosenAddressSet() const
{
    if (!m_selectedIPs.isEmpty())
        return QSet<QString>(m_selectedIPs.begin(), m_selectedIPs.end());
    QSet<QString> all;
    for (const AddressRow& row : m_services.addresses->addressRows())
        all.insert(row.ip);
    return all;
}

std::optional<QString> MainViewModel::completeStartupSetup(bool launchAtLogin, bool automaticUpdates)
{
    // The login item goes first because it is the step that can fail: on an error nothing has been
    // saved and the setup stays open for another try. It is touched only when the wish differs
    // from the present state.
    if (launchAtLogin != m_services.loginItem->isEnabled()) {
        if (auto error = m_services.loginItem->setEnabled(launchAtLogin))
            return error;
    }
    m_config.setAutoStartReviewed(launchAtLogin);
    if (m_services.updater)
        m_services.updater->setAutomaticChecks(automaticUpdates);
    assign(m_showStartupSetup, false, &MainViewModel::showStartupSetupChanged);
    // Started after setAutomaticChecks(), so that it begins with the user's choice.
    if (m_services.updater)
        m_services.updater->start();
    return std::nullopt;
}

void MainViewModel::postUserNotification(
    const QString& title, const QString& body, const QMap<QString, QString>& userInfo)
{
    m_services.notifications->post(title, body, userInfo);
}

QStringList MainViewModel::qrAddressList()
{
    return PairingCodeBuilder::qrAddressList(*m_services.addresses, m_supplementalLanIPs, m_selectedIPs);
}

void MainViewModel::rebuildPairingCode()
{
    buildPairingCode(qrAddressList(), false);
}

void MainViewModel::buildPairingCode(const QStringList& addresses, bool changed)
{
    if (!m_canShowPairing)
        return;
    // The optional is compared with true, so the code is withheld both when the server has
    // reported failure and when it has not reported yet.
    if (m_lanListening != true) {
        withholdPairingCode();
        return;
    }
    const PairingCode code = PairingCodeBuilder::build(
        addresses, changed, m_port, m_services.computerName, m_config.stableRelayDeviceId());
    m_qrNetworkSnapshot = code.snapshot;
    assign(m_qrCodePayload, code.payload, &MainViewModel::qrCodePayloadChanged);
    assign(m_qrOverlayText, code.overlayText.value_or(QString()), &MainViewModel::qrOverlayTextChanged);
    assign(m_pairingDetail, code.detail, &MainViewModel::pairingDetailChanged);
    // Without a code the list is emptied, so the windows never name addresses that no code on show
    // carries.
    assign(m_pairingAddresses, code.hasCode() ? addresses : QStringList(), &MainViewModel::pairingAddressesChanged);
    updateBrowserPageAddress(addresses);
}
