#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QObject>
#include <QVariantMap>

// A RemoteDesktop portal for tests, on a connection of its own: it records every call with its options and
// answers through Request objects as the real one does, the answer to CreateSession and SelectDevices even
// before the method reply (a client must be listening already). Start waits for answerStart(), as a consent
// dialog does.
class FakeRemoteDesktopPortal : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.RemoteDesktop")
    Q_PROPERTY(uint version READ version)
public:
    struct Call {
        QString method;
        QVariantMap options;
        // NotifyKeyboard*: the key and whether it was pressed.
        int value = 0;
        bool pressed = false;
    };

    explicit FakeRemoteDesktopPortal(QDBusConnection bus);

    uint version() const { return portalVersion; }
    QStringList methods() const;
    QList<Call> callsOf(const QString& method) const;
    bool startPending() const { return !m_pendingStart.isEmpty(); }
    // Answers the Start waiting for the user: 0 allowed, 1 cancelled, 2 failed.
    void answerStart(uint code);
    // The desktop ends the running session.
    void closeSession();

    uint portalVersion = 2;
    uint devices = 1;
    // Allows every Start at once, as a desktop that remembers the consent does.
    bool allowAtOnce = false;
    // Key calls are answered only by answerHeldKeyCalls(), as a portal still handing them on to the desktop.
    bool holdKeyReplies = false;
    void answerHeldKeyCalls();
    QList<Call> calls;

public Q_SLOTS:
    QDBusObjectPath CreateSession(const QVariantMap& options);
    QDBusObjectPath SelectDevices(const QDBusObjectPath& session, const QVariantMap& options);
    QDBusObjectPath Start(const QDBusObjectPath& session, const QString& parentWindow, const QVariantMap& options);
    void NotifyKeyboardKeycode(const QDBusObjectPath& session, const QVariantMap& options, int keycode, uint state);
    void NotifyKeyboardKeysym(const QDBusObjectPath& session, const QVariantMap& options, int keysym, uint state);

private:
    QString requestPath(const QVariantMap& options) const;
    void respond(const QString& path, uint code, const QVariantMap& results);
    void recordKey(const QString& method, const QVariantMap& options, int value, uint state);

    QDBusConnection m_bus;
    QString m_session;
    QString m_pendingStart;
    bool m_persist = false;
    int m_tokens = 0;
    QList<QDBusMessage> m_heldKeyCalls;
};
