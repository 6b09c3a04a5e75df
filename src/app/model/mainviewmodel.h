#pragma once

#include "app/model/lanserver.h"
#include "app/model/mainviewmodelservices.h"
#include "app/model/phonetext.h"
#include "app/model/relayconnection.h"

#include <QByteArray>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class BrowserAccess;
class ClockTimer;
class PhoneTrust;

// The application's one model object, on the main thread: owns the delivery service, the preview overlay, the LAN
// server and the relay client, routes what they receive, and keeps the status the windows show.
class MainViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString phoneStatusText READ phoneStatusText NOTIFY phoneStatusTextChanged)
    Q_PROPERTY(StatusColor phoneStatusColor READ phoneStatusColor NOTIFY phoneStatusColorChanged)
    Q_PROPERTY(QString cloudStatusText READ cloudStatusText NOTIFY cloudStatusTextChanged)
    Q_PROPERTY(StatusColor cloudStatusColor READ cloudStatusColor NOTIFY cloudStatusColorChanged)
    Q_PROPERTY(QByteArray qrCodePayload READ qrCodePayload NOTIFY qrCodePayloadChanged)
    Q_PROPERTY(QString qrOverlayText READ qrOverlayText NOTIFY qrOverlayTextChanged)
    Q_PROPERTY(bool showQRHint READ showQRHint NOTIFY showQRHintChanged)
    Q_PROPERTY(bool showLanEnvironmentNotice READ showLanEnvironmentNotice WRITE setShowLanEnvironmentNotice NOTIFY
            showLanEnvironmentNoticeChanged)
    Q_PROPERTY(QString listenLine READ listenLine NOTIFY listenLineChanged)
    Q_PROPERTY(QString pairingDetail READ pairingDetail NOTIFY pairingDetailChanged)
    Q_PROPERTY(QStringList pairingAddresses READ pairingAddresses NOTIFY pairingAddressesChanged)
    Q_PROPERTY(bool showStatusPanel READ showStatusPanel WRITE setShowStatusPanel NOTIFY showStatusPanelChanged)
    Q_PROPERTY(QString accessibilityWarning READ accessibilityWarning NOTIFY accessibilityWarningChanged)
    Q_PROPERTY(QString storageWarning READ storageWarning NOTIFY storageWarningChanged)
    Q_PROPERTY(bool canShowPairing READ canShowPairing NOTIFY canShowPairingChanged)
    Q_PROPERTY(bool showStartupSetup READ showStartupSetup NOTIFY showStartupSetupChanged)
    Q_PROPERTY(bool accessibilityNeedsRestart READ accessibilityNeedsRestart NOTIFY accessibilityNeedsRestartChanged)
    Q_PROPERTY(
        bool isRestartingForAccessibility READ isRestartingForAccessibility NOTIFY isRestartingForAccessibilityChanged)
    Q_PROPERTY(QString accessibilityRestartError READ accessibilityRestartError NOTIFY accessibilityRestartErrorChanged)
    Q_PROPERTY(QString receiptsStatusText READ receiptsStatusText NOTIFY receiptsStatusTextChanged)
    Q_PROPERTY(QString browserPageAddress READ browserPageAddress NOTIFY browserPageAddressChanged)

public:
    // The windows map these to the desktop's red, green, yellow and dimmed label colours.
    enum class StatusColor { Red, Green, Yellow, Secondary };
    Q_ENUM(StatusColor)

    static constexpr qint64 lanPollIntervalMs = 2000;
    static constexpr qint64 lanNoticeIntervalMs = 20000;
    static constexpr int forcedExitDelayMs = 2000;
    static constexpr int restartPollCount = 50;
    static constexpr qint64 restartPollIntervalMs = 100;
    static constexpr int previewCharacters = 50;

    explicit MainViewModel(MainViewModelServices services, QObject* parent = nullptr);
    ~MainViewModel() override;

    QString phoneStatusText() const { return m_phoneStatusText; }
    StatusColor phoneStatusColor() const { return m_phoneStatusColor; }
    QString cloudStatusText() const { return m_cloudStatusText; }
    StatusColor cloudStatusColor() const { return m_cloudStatusColor; }
    // The JSON the pairing code carries (the window draws it as the QR image); empty while there is no code.
    QByteArray qrCodePayload() const { return m_qrCodePayload; }
    // Shown in place of the code; a null text when there is none.
    QString qrOverlayText() const { return m_qrOverlayText; }
    bool showQRHint() const { return m_showQRHint; }
    bool showLanEnvironmentNotice() const { return m_showLanEnvironmentNotice; }
    void setShowLanEnvironmentNotice(bool value);
    QString listenLine() const { return m_listenLine; }
    // Names the folders that cannot be written and the settings files that could not be read; empty when all is
    // well. The title says which of the two it is chiefly about.
    QString storageWarning() const { return m_storageWarning; }
    QString storageWarningTitle() const { return m_storageWarningTitle; }
    QString pairingDetail() const { return m_pairingDetail; }
    // The addresses the pairing code on show carries, the first one first; empty while there is no code.
    QStringList pairingAddresses() const { return m_pairingAddresses; }
    bool showStatusPanel() const { return m_showStatusPanel; }
    void setShowStatusPanel(bool value);
    QString accessibilityWarning() const { return m_accessibilityWarning; }
    bool canShowPairing() const { return m_canShowPairing; }
    bool showStartupSetup() const { return m_showStartupSetup; }
    bool accessibilityNeedsRestart() const { return m_accessibilityNeedsRestart; }
    bool isRestartingForAccessibility() const { return m_isRestartingForAccessibility; }
    QString accessibilityRestartError() const { return m_accessibilityRestartError; }
    // Names the receipts journal's file and what is wrong with it; empty while it works.
    QString receiptsStatusText() const { return m_receiptsStatusText; }
    // The journal cannot be read, so only moving its files aside helps; a journal that cannot be written recovers
    // by itself and is not reset.
    bool receiptsResetAvailable() const { return m_receiptsResetAvailable; }
    // Where a phone's browser opens the page that stands in for the phone app, with its token; empty while there
    // is no pairing code.
    QString browserPageAddress() const { return m_browserPageAddress; }

    AppConfig& config() const { return m_config; }
    // Who may type here: trusted phones, the pending request, the pause switch.
    PhoneTrust& phoneTrust() const { return *m_trust; }
    bool isStarted() const { return m_isStarted; }
    bool isQuitting() const { return m_isQuittingFromAccessibilityGate; }
    quint16 port() const { return m_port; }
    QString qrNetworkSnapshot() const { return m_qrNetworkSnapshot; }
    QSet<QString> supplementalLanIPs() const { return m_supplementalLanIPs; }
    QStringList selectedIPs() const { return m_selectedIPs; }
    std::optional<RelayConnection::Peer> relayPeer() const { return m_relayPeer; }
    bool didAttemptAutomaticAccessibilityRestart() const { return m_didAttemptAutomaticAccessibilityRestart; }

    // Lifecycle, from the application shell.
    void startServices();
    void stopServices();
    void prepareForQuit();
    void quitApplication();
    bool isBusy() const;

    // From the windows.
    void setOpenMainWindowAction(std::function<void()> action) { m_openMainWindowAction = std::move(action); }
    void applyRelaySetting(bool restart);
    void applySettings(const QStringList& addresses, bool relayEnabled, bool restartRelay);
    QSet<QString> chosenAddressSet() const;
    // The login-item error text when it could not be changed; nothing else changes then.
    std::optional<QString> completeStartupSetup(bool launchAtLogin, bool automaticUpdates);
    void rebuildPairingCode();
    // A new token for the browser page: the address changes and pages opened with the old one are disconnected.
    void regenerateBrowserToken();
    void postUserNotification(const QString& title, const QString& body, const QMap<QString, QString>& userInfo = {});

    // Receipts journal: moves a broken one aside and starts afresh; true when it works afterwards.
    bool resetReceipts();

    // Permission and restart hand-off.
    void refreshAccessibility();
    void restartForAccessibility();

    // LAN change monitor.
    void checkLanChange();
    void repairLanPairing();

    static QString connectionDescription(const QString& name, const QString& detail, const QString& model);
    // At most previewCharacters user-perceived characters, then "...".
    static QString textPreview(const QString& text);
    static int characterCount(const QString& text);

Q_SIGNALS:
    void phoneStatusTextChanged();
    void phoneStatusColorChanged();
    void cloudStatusTextChanged();
    void cloudStatusColorChanged();
    void qrCodePayloadChanged();
    void qrOverlayTextChanged();
    void showQRHintChanged();
    void showLanEnvironmentNoticeChanged();
    void listenLineChanged();
    void storageWarningChanged();
    void pairingDetailChanged();
    void pairingAddressesChanged();
    void showStatusPanelChanged();
    void accessibilityWarningChanged();
    void canShowPairingChanged();
    void showStartupSetupChanged();
    void accessibilityNeedsRestartChanged();
    void isRestartingForAccessibilityChanged();
    void accessibilityRestartErrorChanged();
    void receiptsStatusTextChanged();
    void browserPageAddressChanged();

private:
    template <typename T> void assign(T& field, const T& value, void (MainViewModel::*changed)())
    {
        if (field == value)
            return;
        field = value;
        Q_EMIT(this->*changed)();
    }

    void installServerCallbacks();
    void installServerSessionCallbacks(LanServer::Callbacks& callbacks);
    void installRelayCallbacks();
    void updatePhoneStatus();
    void updateCloudStatus(RelayConnection::State state);
    void updateReceiptsStatus();
    void buildPairingCode(const QStringList& addresses, bool changed);
    void applyListening(bool listening, const QString& line);
    void withholdPairingCode();
    void updateBrowserPageAddress(const QStringList& addresses);
    QStringList qrAddressList();
    QString permissionWord() const;

    // Inbound content. What the phones send is first put to the trust component; what it lets through is
    // delivered, at once or once the user has allowed the phone.
    void handleLanText(const LanServer::Session& session, const CountedText& text, const std::optional<QString>& mode,
        const std::optional<TextOptions>& options, const QString& messageId, DeliveryCompletion completion);
    void deliverLanText(PhoneText text);
    void handleLanPreview(const LanServer::Session& session, const InputPreviewMessage& message);
    void handleImage(const LanServer::Session& session, const QByteArray& bytes);
    void putImageOnClipboard(const QByteArray& bytes, bool viaRelay);
    void handleRelayText(const QString& json, const QString& fromDeviceId);
    void deliverRelayText(PhoneText text);
    void retireOverlay();
    void installTrust();

    // LAN change monitor.
    void startLanMonitor();
    void checkStorageFolders();

    // Permission.
    QCoro::Task<> runAccessibilityRefresh(quint64 task);
    void applyAccessibilityStatus(bool granted);
    QCoro::Task<> awaitNewInstance(qint64 pid, QString launchError, bool wasStarted, QString executable);
    void restartFailed(qint64 pid, bool wasStarted, const QString& executable);

    MainViewModelServices m_services;
    Clock& m_clock;
    AppConfig& m_config;

    std::unique_ptr<TextDelivery> m_textInput;
    std::unique_ptr<PreviewOverlay> m_inputOverlay;
    std::unique_ptr<PhoneTrust> m_trust;

    QString m_phoneStatusText;
    StatusColor m_phoneStatusColor = StatusColor::Red;
    QString m_cloudStatusText;
    StatusColor m_cloudStatusColor = StatusColor::Secondary;
    QByteArray m_qrCodePayload;
    QString m_qrOverlayText;
    bool m_showQRHint = true;
    bool m_showLanEnvironmentNotice = false;
    QString m_listenLine;
    QString m_storageWarning;
    QString m_storageWarningTitle;
    // Whether the LAN server holds its port; nothing while it has not said. The pairing code is shown only when
    // it does, so that no code advertises a port that is not ours.
    std::optional<bool> m_lanListening;
    QString m_pairingDetail;
    QStringList m_pairingAddresses;
    bool m_showStatusPanel = false;
    QString m_accessibilityWarning;
    bool m_canShowPairing = false;
    bool m_showStartupSetup = true;
    bool m_accessibilityNeedsRestart = false;
    bool m_isRestartingForAccessibility = false;
    QString m_accessibilityRestartError;
    QString m_receiptsStatusText;
    bool m_receiptsResetAvailable = false;
    QString m_browserPageAddress;
    QString m_browserPageIp;

    std::unique_ptr<LanServer> m_localServer;
    std::unique_ptr<BrowserAccess> m_browser;
    std::unique_ptr<RelayConnection> m_relay;
    LanServer::State m_localConnectionState = LanServer::State::Disconnected;
    std::optional<QString> m_localPhoneDescription;
    std::optional<RelayConnection::Peer> m_relayPeer;
    // Set when the relay refused this desktop's key, until a connection is accepted again.
    bool m_relayKeyRefused = false;
    quint16 m_port;
    bool m_isStarted = false;
    bool m_isQuittingFromAccessibilityGate = false;
    // The running permission re-check, by number; cancelling marks it so that its result is dropped.
    std::optional<quint64> m_accessibilityRefreshTask;
    quint64 m_nextRefreshTask = 0;
    bool m_accessibilityRefreshCancelled = false;
    QString m_lastAccessibilityDiagnostics;
    bool m_didAttemptAutomaticAccessibilityRestart = false;
    // Only this instance, or the one that started it, writes the marker: once removed it stays gone.
    bool m_restartMarkerMayExist = false;
    std::unique_ptr<ClockTimer> m_lanAddressPollTimer;
    QString m_qrNetworkSnapshot;
    QSet<QString> m_observedLanIPs;
    QSet<QString> m_supplementalLanIPs;
    bool m_lanAddressSnapshotInitialized = false;
    std::optional<qint64> m_lastLanNoticeAt;
    std::function<void()> m_openMainWindowAction;
    QStringList m_selectedIPs;
};
