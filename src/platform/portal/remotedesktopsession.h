#pragma once

#include "platform/portal/portalconsent.h"
#include "platform/portal/restoretokenstore.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QQueue>
#include <QVariantMap>
#include <qcoro/qcorotask.h>

#include <memory>

class Clock;

// One RemoteDesktop portal session with a keyboard: created, its device chosen and started (the desktop may ask
// the user), then used to send key events until it closes. With portal version 2 and later the desktop is asked
// to remember the consent, and the token it hands back is kept for the next run. Main thread only.
class RemoteDesktopSession : public QObject {
    Q_OBJECT
public:
    static constexpr uint keyboardDevice = 1;
    static constexpr uint persistUntilRevoked = 2;
    // The first key of a new session is lost, and the focus comes back some 300 ms after the consent dialog
    // closes: a harmless key goes first, and nothing is typed before this much later.
    static constexpr qint64 settleMs = 500;
    static constexpr int warmUpKeycode = 42; // left Shift
    static inline const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
    static inline const QString objectPath = QStringLiteral("/org/freedesktop/portal/desktop");
    static inline const QString interface = QStringLiteral("org.freedesktop.portal.RemoteDesktop");

    RemoteDesktopSession(QDBusConnection bus, RestoreTokenStore tokens, Clock& clock, QObject* parent = nullptr);
    ~RemoteDesktopSession() override;

    // Starts a new session unless one is being set up or running. Each call after a refusal asks the user again.
    void start();
    // Ends the session (the desktop forgets it; a kept token stays).
    void close();

    PermissionFacts::Consent consent() const { return m_consent->snapshot().consent; }
    // Keys can be sent now.
    bool isReady() const;
    std::shared_ptr<PortalConsent> sharedConsent() const { return m_consent; }
    // The interface version the portal reported; 0 before it was read.
    uint portalVersion() const { return m_version; }

    // Sent in order, each once the one before it was answered; false when there is no running session.
    bool notifyKeysym(quint32 keysym, bool pressed);
    bool notifyKeycode(int keycode, bool pressed);
    // Key calls queued or sent whose reply has not come back yet.
    int unansweredCalls() const { return m_unanswered; }
    // Returns once at most `limit` key calls are unanswered, so a long text cannot run far ahead of the portal.
    QCoro::Task<void> caughtUp(int limit);

Q_SIGNALS:
    void consentChanged(PermissionFacts::Consent consent);
    void callsAnswered();

private Q_SLOTS:
    void onClosed(const QVariantMap& details);

private:
    QCoro::Task<void> run(quint64 generation);
    QCoro::Task<uint> readVersion();
    void finish(quint64 generation, PermissionFacts::Consent consent, const QString& problem);
    void setConsent(PermissionFacts::Consent consent, bool keyboard, const QString& problem);
    bool notify(const QString& method, int value, bool pressed);
    void sendNextCall();
    void forgetSession();

    QDBusConnection m_bus;
    RestoreTokenStore m_tokens;
    Clock& m_clock;
    std::shared_ptr<PortalConsent> m_consent = std::make_shared<PortalConsent>();
    quint64 m_generation = 0;
    bool m_running = false;
    uint m_version = 0;
    QString m_session;
    int m_unanswered = 0;
    QQueue<QDBusMessage> m_queuedCalls;
    bool m_callInFlight = false;
    quint64 m_callEpoch = 0;
    int m_failedCalls = 0;
};
