#pragma once

#include "app/model/phoneidentity.h"
#include "app/model/phonerequest.h"
#include "app/model/phonetext.h"
#include "app/model/phonetransport.h"
#include "app/model/trustedphone.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class AppConfig;
class AppHost;
class Clock;
class ClockTimer;
class NotificationCenter;
class PhoneRequests;
class SessionNotices;
class TrustedPhoneStore;

// Who may make this desktop type: the phones the user has allowed, the requests of those not yet allowed, and
// the pause switch. The transports ask it about every text before the text goes to the delivery queue; the
// windows, the tray, the terminal and the command line read and answer it. Main thread only.
class PhoneTrust : public QObject {
    Q_OBJECT
    // Whether a phone is waiting for the user's answer; pendingRequest is the one to show (the oldest).
    Q_PROPERTY(bool hasPendingRequest READ hasPendingRequest NOTIFY pendingRequestChanged)
    Q_PROPERTY(PhoneRequest pendingRequest READ pendingRequest NOTIFY pendingRequestChanged)
    // All open requests, oldest first (at most maxOpenRequests).
    Q_PROPERTY(int pendingRequestCount READ pendingRequestCount NOTIFY pendingRequestChanged)
    // The phones the user has allowed, in the order they were allowed.
    Q_PROPERTY(QList<TrustedPhone> trustedPhones READ trustedPhones NOTIFY trustedPhonesChanged)
    // The quick stop: while paused every text is answered failed, nothing is typed, nothing asks.
    Q_PROPERTY(bool paused READ isPaused WRITE setPaused NOTIFY pausedChanged)
    // What the status block says while paused; empty otherwise.
    Q_PROPERTY(QString pausedStatusText READ pausedStatusText NOTIFY pausedChanged)
    // requirePhoneApproval of config.json; false lets every phone type, as before there was a choice.
    Q_PROPERTY(bool requireApproval READ requireApproval WRITE setRequireApproval NOTIFY requireApprovalChanged)
    // Names the trusted-phones file and what is wrong with it (kept aside, or unreadable); empty while it works.
    Q_PROPERTY(QString storeProblem READ storeProblem NOTIFY storeProblemChanged)

public:
    // How long a request waits for an answer before it counts as 拒绝.
    static constexpr qint64 answerDeadlineMs = 120'000;
    // One new request per address (the relay counts as one address) this often.
    static constexpr qint64 requestIntervalMs = 10'000;
    // What may wait per phone; each text beyond is answered failed at once.
    static constexpr int maxWaitingTexts = 16;
    static constexpr qint64 maxWaitingBytes = 1024 * 1024;
    // Requests open at once, all phones together; a phone beyond them is answered failed until one closes.
    static constexpr int maxOpenRequests = 4;
    // A phone that comes again within this long is not announced again.
    static constexpr qint64 sessionNoticeQuietMs = 60'000;
    // Notes kept per phone (announcements, logged refusals) are forgotten beyond this many, so that a flood of
    // made-up phones costs bounded memory.
    static constexpr int maxRememberedPhones = 1024;
    // A new session is announced once it has described itself, or after this long.
    static constexpr qint64 sessionNoticeDelayMs = 2'000;

    struct Services {
        Clock* clock = nullptr;
        AppConfig* config = nullptr;
        NotificationCenter* notifications = nullptr;
        // Whether the main window is in front: requests show there then, as notifications otherwise.
        AppHost* host = nullptr;
        // The trusted-phones file ($XDG_DATA_HOME/Tessory/trusted-phones.json); empty keeps the list in memory.
        QString storePath;
    };

    explicit PhoneTrust(Services services, QObject* parent = nullptr);
    ~PhoneTrust() override;

    // --- For the windows, the tray, the terminal face and the commands.

    bool hasPendingRequest() const;
    PhoneRequest pendingRequest() const;
    int pendingRequestCount() const;
    QList<PhoneRequest> pendingRequests() const;
    // Seconds until the request counts as 拒绝; 0 when it is no longer open.
    Q_INVOKABLE int secondsLeft(quint64 requestId) const;

    // 允许: remembers the phone (unless it never described itself), delivers what waited in order with their
    // acknowledgements. False when that request is no longer open (answered, timed out): a click on a stale
    // notification or panel never answers a newer request.
    Q_INVOKABLE bool approve(quint64 requestId);
    // 拒绝: what waited is answered failed and the phone's connection closed (over the relay, its texts are
    // answered failed until it comes again). False when that request is no longer open.
    Q_INVOKABLE bool reject(quint64 requestId);

    QList<TrustedPhone> trustedPhones() const;
    // Forgets the phone with this TrustedPhone::key; its next text asks again. False when none had that key.
    Q_INVOKABLE bool forget(const QString& key);
    // Returns how many were forgotten.
    Q_INVOKABLE int forgetAll();

    bool isPaused() const { return m_paused; }
    void setPaused(bool paused);
    QString pausedStatusText() const;

    bool requireApproval() const;
    void setRequireApproval(bool required);

    QString storeProblem() const;

    // The time the requests' deadlines run on; the windows count down by it.
    Clock& clock() const { return *m_services.clock; }

    // The notice for the settings page beside the approval switch, and the one for the relay.
    static QString approvalOffWarning();
    static QString relayNotice();
    // The terminal's status line for the request shown, naming the phone and the commands that answer it.
    static QString terminalRequestLine(const PhoneRequest& request);

    // --- For the coordinator: the transports' sessions and what they bring.

    using Source = PhoneSource;
    using Text = PhoneText;

    // browser: the session came through the browser page, with its token.
    void lanSessionStarted(quint64 session, const QString& address, bool browser = false);
    void lanIdentityReported(quint64 session, const PhoneIdentity& identity);
    void lanSessionEnded(quint64 session);
    // The phone matched on the relay (none when no phone is); a phone reported after none, or after another
    // one, has come again.
    void relayPeerChanged(const std::optional<QString>& deviceId, const std::optional<QString>& name);

    // Hands the text back when it may be delivered now. Otherwise it is kept (waiting for the user) or already
    // answered failed (paused, refused, over a bound).
    std::optional<Text> admitText(const Source& source, Text text);
    // Images and previews never wait: true when they may be shown or put on the clipboard now. A phone not
    // allowed yet is asked about. what names the content for the log line ("图片", "预览").
    bool admitContent(const Source& source, const QString& what);

    // Set by the coordinator before use: delivers a text that was allowed after it waited, and ends a LAN
    // session that was refused.
    std::function<void(const Source& source, Text text)> releaseText;
    std::function<void(quint64 session, const QString& reason)> closeLanSession;

    // The notification actions: the user info a request's notification carries, and what a click on it means.
    static constexpr const char* notificationAction = "phone-request";
    // True when the user info belonged to a request's notification (answered or only opened).
    bool handleNotificationAction(const QMap<QString, QString>& userInfo, const QString& choice);

Q_SIGNALS:
    void pendingRequestChanged();
    // A new request opened: the main window brings the request forward when it shows the pairing code.
    void requestOpened(quint64 requestId);
    void trustedPhonesChanged();
    void pausedChanged();
    void requireApprovalChanged();
    void storeProblemChanged();

private:
    struct LanSession;
    enum class Outcome { Approved, NoLongerNeeded, Rejected, TimedOut };

    bool isTrusted(const QString& key) const;
    QString lanKey(const LanSession& session, quint64 number) const;
    bool lanSessionAllowed(LanSession& session, quint64 number);
    LanSession& lanSession(quint64 number, const QString& address);
    std::optional<Text> refuse(Text text, const QString& line);
    QString phoneKeyFor(const Source& source);
    void askFor(const Source& source, std::optional<Text> text, const QString& what);
    void openRequest(const Source& source, const QString& key, const QString& address);
    void finishRequest(quint64 requestId, Outcome outcome);
    void release(const PhoneRequest& request, QList<Text> texts);
    void announceLan(quint64 number);
    void announceRelay();
    void throttledLog(const QString& key, const QString& line);
    void trustChanged();

    Services m_services;
    std::unique_ptr<TrustedPhoneStore> m_store;
    std::unique_ptr<PhoneRequests> m_requests;
    std::unique_ptr<SessionNotices> m_notices;
    std::map<quint64, std::unique_ptr<LanSession>> m_lanSessions;
    // Relay phones refused until they come again, and the phone matched now with its name.
    QSet<QString> m_refusedRelayPhones;
    std::optional<QString> m_relayPeer;
    std::optional<QString> m_relayPeerName;
    std::unique_ptr<ClockTimer> m_relayAnnounce;
    // Whether the relay phone that sent last is trusted, as of a generation: a text costs no lookup.
    QString m_relayAnswerFor;
    quint64 m_relayAnswerGeneration = 0;
    bool m_relayTrusted = false;
    // Refusals of previews and images are logged once per phone and interval, not once per message.
    QHash<QString, qint64> m_refusalLogged;
    bool m_paused = false;
    // Bumped whenever who is trusted may have changed; sessions remember their answer for one generation.
    quint64 m_generation = 1;
};
