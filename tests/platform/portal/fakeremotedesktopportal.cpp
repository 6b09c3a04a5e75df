/*
 * Plays the portal's side of a remote desktop session over D-Bus and logs the method calls it
 * receives. CreateSession, SelectDevices and Start return a request path made from the caller's
 * bus name and its handle token, and the outcome follows as a Response signal on that path.
 * CreateSession stores the session path that SelectDevices checks and closeSession() signals on.
 * SelectDevices stores whether persistence was asked for, which answerStart() needs when it
 * decides about a token.
 */
#include "fakeremotedesktopportal.h"

#include <QDBusMessage>
#include <QTimer>

FakeRemoteDesktopPortal::FakeRemoteDesktopPortal(QDBusConnection bus)
    : m_bus(std::move(bus))
{
}

QStringList FakeRemoteDesktopPortal::methods() const
{
    QStringList names;
    for (const Call& call : calls)
        names.append(call.method);
    return names;
}

QList<FakeRemoteDesktopPortal::Call> FakeRemoteDesktopPortal::callsOf(const QString& method) const
{
    QList<Call> found;
    for (const Call& call : calls) {
        if (call.method == method)
            found.append(call);
    }
    return found;
}

// Works only while a D-Bus call is being handled, because message() supplies the caller's unique
// name. Sender :1.42 with handle_token tok gives a path ending in request/1_42/tok, which the
// client can work out before it calls.
QString FakeRemoteDesktopPortal::requestPath(const QVariantMap& options) const
{
    QString sender = message().service();
    sender.remove(u':');
    sender.replace(u'.', u'_');
    return QStringLiteral("/org/freedesktop/portal/desktop/request/") + sender + u'/'
        + options.value(QStringLiteral("handle_token")).toString();
}

void FakeRemoteDesktopPortal::respond(const QString& path, uint code, const QVariantMap& results)
{
    QDBusMessage signal = QDBusMessage::createSignal(
        path, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
    signal << code << results;
    m_bus.send(signal);
}

QDBusObjectPath FakeRemoteDesktopPortal::CreateSession(const QVariantMap& options)
{
    calls.append({ QStringLiteral("CreateSession"), options });
    QString sender = message().service();
    sender.remove(u':');
    sender.replace(u'.', u'_');
    m_session = QStringLiteral("/org/freedesktop/portal/desktop/session/") + sender + u'/'
        + options.value(QStringLiteral("session_handle_token")).toString();
    const QString path = requestPath(options);
    respond(path, 0, { { QStringLiteral("session_handle"), m_session } });
    return QDBusObjectPath(path);
}

QDBusObjectPath FakeRemoteDesktopPortal::SelectDevices(const QDBusObjectPath& session, const QVariantMap& options)
{
    calls.append({ QStringLiteral("SelectDevices"), options });
    // A missing persist_mode reads as 0, so the choice of an earlier SelectDevices does not carry
    // over to a retry.
    m_persist = options.value(QStringLiteral("persist_mode")).toUInt() != 0;
    const QString path = requestPath(options);
    // A path other than that of the latest CreateSession is answered with 2 (failed), while the
    // method call itself still returns normally.
    respond(path, session.path() == m_session ? 0 : 2, {});
    return QDBusObjectPath(path);
}

QDBusObjectPath FakeRemoteDesktopPortal::Start(
    const QDBusObjectPath& session, const QString& parentWindow, const QVariantMap& options)
{
    Q_UNUSED(session);
    Q_UNUSED(parentWindow);
    calls.append({ QStringLiteral("Start"), options });
    m_pendingStart = requestPath(options);
    // The zero timer leaves the answer to the event loop, so Start hands back its request path
    // first.
    if (allowAtOnce)
        QTimer::singleShot(0, this, [this] { answerStart(0); });
    return QDBusObjectPath(m_pendingStart);
}

void FakeRemoteDesktopPortal::answerStart(uint code)
{
    QVariantMap results;
    if (code == 0) {
        results.insert(QStringLiteral("devices"), devices);
        // The counter rises before it is used, so the first token of a fake is token-1.
        if (portalVersion >= 2 && m_persist)
            results.insert(QStringLiteral("restore_token"), QStringLiteral("token-%1").arg(++m_tokens));
    }
    // Taking the path also empties m_pendingStart, so startPending() turns false with the answer.
    respond(std::exchange(m_pendingStart, {}), code, results);
}

void FakeRemoteDesktopPortal::closeSession()
{
    QDBusMessage signal = QDBusMessage::createSignal(
        m_session, QStringLiteral("org.freedesktop.portal.Session"), QStringLiteral("Closed"));
    signal << QVariantMap();
    m_bus.send(signal);
}

void FakeRemoteDesktopPortal::NotifyKeyboardKeycode(
    const QDBusObjectPath& session, const QVariantMap& options, int keycode, uint state)
{
    Q_UNUSED(session);
    recordKey(QStringLiteral("NotifyKeyboardKeycode"), options, keycode, state);
}

void FakeRemoteDesktopPortal::NotifyKeyboardKeysym(
    const QDBusObjectPath& session, const QVariantMap& options, int keysym, uint state)
{
    Q_UNUSED(session);
    recordKey(QStringLiteral("NotifyKeyboardKeysym"), options, keysym, state);
}

void FakeRemoteDesktopPortal::recordKey(const QString& method, const QVariantMap& options, int value, uint state)
{
    calls.append({ method, options, value, state != 0 });
    if (holdKeyReplies) {
        // Qt then sends no reply of its own, so the message is kept for answerHeldKeyCalls() to
        // build one from.
        setDelayedReply(true);
        m_heldKeyCalls.append(message());
    }
}

void FakeRemoteDesktopPortal::answerHeldKeyCalls()
{
    // The list is emptied as it is taken, so a held call gets one reply, in order of arrival.
    for (const QDBusMessage& call : std::exchange(m_heldKeyCalls, {}))
        m_bus.send(call.createReply());
}
