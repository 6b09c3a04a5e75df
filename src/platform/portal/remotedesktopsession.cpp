/*
 * Sets up a keyboard session with the desktop portal and then feeds key events into it. start()
 * launches the coroutine run(), which reads the interface version and then sends CreateSession,
 * SelectDevices and Start in turn; the last two name the session that the first returned.
 * m_generation numbers the attempts: after each wait run() compares its own number and returns
 * quietly when it is outdated. Key events take a separate path through a queue with one call in
 * flight, where m_callEpoch tells replies for a dropped session from current ones. finish() and
 * onClosed() settle the outcome and publish it through setConsent().
 */
#include "platform/portal/remotedesktopsession.h"

#include "diagnostics/log.h"
#include "platform/cancellablewait.h"
#include "platform/clock.h"
#include "platform/portal/portalrequest.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QPointer>
#include <QRandomGenerator>
#include <qcoro/qcorosignal.h>

namespace {

const QString sessionInterface = QStringLiteral("org.freedesktop.portal.Session");

// The session handle may arrive as a D-Bus object path or as plain text. A missing result becomes
// an empty string, which run() treats as having no session.
QString pathText(const QVariant& value)
{
    if (value.canConvert<QDBusObjectPath>() && value.userType() == qMetaTypeId<QDBusObjectPath>())
        return value.value<QDBusObjectPath>().path();
    return value.toString();
}

// Used only where the response carries no D-Bus error text. Code 1 gives "cancelled", code 2 gives
// "code 2".
QString consentName(uint code)
{
    return code == PortalRequest::Cancelled ? QStringLiteral("cancelled")
                                            : QStringLiteral("code ") + QString::number(code);
}

} // namespace

RemoteDesktopSession::RemoteDesktopSession(QDBusConnection bus, RestoreTokenStore tokens, Clock& clock, QObject* parent)
    : QObject(parent)
    , m_bus(std::move(bus))
    , m_tokens(std::move(tokens))
    , m_clock(clock)
{
}

RemoteDesktopSession::~RemoteDesktopSession()
{
    // Outdates a run() that is still suspended before close() emits callsAnswered() and lets other
    // code in.
    ++m_generation;
    close();
}

bool RemoteDesktopSession::isReady() const
{
    // One snapshot, so consent and keyboard belong together. The session is tested as well because
    // close() empties m_session and leaves the consent at Granted.
    const PortalConsent::Snapshot now = m_consent->snapshot();
    return now.consent == PermissionFacts::Consent::Granted && now.keyboard && !m_session.isEmpty();
}

void RemoteDesktopSession::start()
{
    if (m_running || isReady())
        return;
    // Set before run(), which executes at once up to its first wait: without a bus it reaches
    // finish() before returning, and setting the flag afterwards would leave it true for good.
    m_running = true;
    run(++m_generation);
}

void RemoteDesktopSession::close()
{
    if (m_session.isEmpty())
        return;
    // Sent without waiting for a reply, and before forgetSession() clears the path it is addressed
    // to.
    m_bus.asyncCall(QDBusMessage::createMethodCall(service, m_session, sessionInterface, QStringLiteral("Close")));
    forgetSession();
}

void RemoteDesktopSession::forgetSession()
{
    if (m_session.isEmpty())
        return;
    // Keys still queued belong to the session that went away; their answers no longer count.
    ++m_callEpoch;
    m_queuedCalls.clear();
    m_callInFlight = false;
    // Zeroed before the signal, because caughtUp() checks the count again when it wakes and would
    // otherwise go on waiting for replies that no longer count.
    m_unanswered = 0;
    Q_EMIT callsAnswered();
    // Needs the same path that run() connected with, so m_session is cleared only afterwards.
    m_bus.disconnect(service, m_session, sessionInterface, QStringLiteral("Closed"), this, SLOT(onClosed(QVariantMap)));
    m_session.clear();
}

// The shared snapshot changes before the signal, so a listener that calls consent() sees the new
// value. A change of keyboard or problem alone emits nothing.
void RemoteDesktopSession::setConsent(PermissionFacts::Consent consent, bool keyboard, const QString& problem)
{
    const PermissionFacts::Consent before = m_consent->snapshot().consent;
    m_consent->set({ consent, keyboard, problem });
    if (before != consent)
        Q_EMIT consentChanged(consent);
}

// Ends the attempt only if it is still the current one. Anything but Granted also closes a
// half-built session, and by the time consentChanged() goes out m_running is false, so a listener
// may call start() again.
void RemoteDesktopSession::finish(quint64 generation, PermissionFacts::Consent consent, const QString& problem)
{
    if (generation != m_generation)
        return;
    m_running = false;
    if (consent != PermissionFacts::Consent::Granted)
        close();
    setConsent(consent, consent == PermissionFacts::Consent::Granted, problem);
}

// Gives 0 when the property cannot be read, which run() takes as no support for remembering
// consent. Nothing after the wait touches a member, so the session object may be gone by then.
QCoro::Task<uint> RemoteDesktopSession::readVersion()
{
    QDBusMessage get = QDBusMessage::createMethodCall(
        service, objectPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << interface << QStringLiteral("version");
    QDBusPendingCallWatcher watcher(m_bus.asyncCall(get));
    co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished);
    const QDBusPendingReply<QDBusVariant> reply = watcher;
    co_return reply.isError() ? 0 : reply.value().variant().toUInt();
}

QCoro::Task<void> RemoteDesktopSession::run(quint64 generation)
{
    QPointer<RemoteDesktopSession> self(this);
    // The pointer is tested first: m_generation is a member and must not be read once the object
    // is destroyed.
    const auto current = [&] { return self && generation == m_generation; };
    // Going through Waiting makes a repeated failure visible: Failed to Waiting to Failed emits
    // consentChanged() twice, where Failed to Failed would emit nothing.
    setConsent(PermissionFacts::Consent::Waiting, false, {});
    if (!m_bus.isConnected()) {
        Log(QStringLiteral("[权限] 无法连接会话总线，远程桌面门户不可用"));
        finish(generation, PermissionFacts::Consent::Failed, QStringLiteral("no-session-bus"));
        co_return;
    }

    const uint version = co_await readVersion();
    if (!current())
        co_return;
    // Stored only after the check above, since the object may have been destroyed during the wait.
    m_version = version;
    // Version 1 portals have no `version` to read on some desktops; a failed read is only a missing feature.
    const bool persistent = m_version >= 2;

    PortalRequest create(m_bus, service);
    QDBusMessage createCall
        = QDBusMessage::createMethodCall(service, objectPath, interface, QStringLiteral("CreateSession"));
    // The first token names the request object that answers this call, the second becomes part of
    // the session's own path.
    createCall << QVariantMap { { QStringLiteral("handle_token"), create.token() },
        { QStringLiteral("session_handle_token"),
            QStringLiteral("tessory_%1").arg(QRandomGenerator::global()->generate()) } };
    const PortalRequest::Response created = co_await create.send(createCall);
    if (!current())
        co_return;
    if (created.code != PortalRequest::Success) {
        Log(QStringLiteral("[权限] 远程桌面门户无法建立会话（")
            + (created.error.isEmpty() ? consentName(created.code) : created.error) + QStringLiteral("）"));
        // A cancel counts as Denied, the rest as Failed. Code 2 without a D-Bus error is reported
        // as "CreateSession code 2".
        finish(generation,
            created.code == PortalRequest::Cancelled ? PermissionFacts::Consent::Denied
                                                     : PermissionFacts::Consent::Failed,
            created.error.isEmpty() ? QStringLiteral("CreateSession ") + consentName(created.code) : created.error);
        co_return;
    }
    // From here on finish() with a failure also sends Close to the portal, and notify() accepts
    // keys.
    m_session = pathText(created.results.value(QStringLiteral("session_handle")));
    if (m_session.isEmpty()) {
        Log(QStringLiteral("[权限] 远程桌面门户没有给出会话"));
        finish(generation, PermissionFacts::Consent::Failed, QStringLiteral("no-session-handle"));
        co_return;
    }
    // Connected before the next step, so a session that the desktop closes during setup reaches
    // onClosed(), which outdates this run.
    m_bus.connect(service, m_session, sessionInterface, QStringLiteral("Closed"), this, SLOT(onClosed(QVariantMap)));

    PortalRequest select(m_bus, service);
    QVariantMap selectOptions { { QStringLiteral("handle_token"), select.token() },
        { QStringLiteral("types"), keyboardDevice } };
    if (persistent) {
        selectOptions.insert(QStringLiteral("persist_mode"), persistUntilRevoked);
        if (const QString token = m_tokens.load(); !token.isEmpty())
            selectOptions.insert(QStringLiteral("restore_token"), token);
    }
    QDBusMessage selectCall
        = QDBusMessage::createMethodCall(service, objectPath, interface, QStringLiteral("SelectDevices"));
    selectCall << QVariant::fromValue(QDBusObjectPath(m_session)) << selectOptions;
    const PortalRequest::Response selected = co_await select.send(selectCall);
    if (!current())
        co_return;
    if (selected.code != PortalRequest::Success) {
        Log(QStringLiteral("[权限] 远程桌面门户无法选择键盘（")
            + (selected.error.isEmpty() ? consentName(selected.code) : selected.error) + QStringLiteral("）"));
        finish(generation,
            selected.code == PortalRequest::Cancelled ? PermissionFacts::Consent::Denied
                                                      : PermissionFacts::Consent::Failed,
            selected.error.isEmpty() ? QStringLiteral("SelectDevices ") + consentName(selected.code) : selected.error);
        co_return;
    }

    PortalRequest startRequest(m_bus, service);
    QDBusMessage startCall = QDBusMessage::createMethodCall(service, objectPath, interface, QStringLiteral("Start"));
    startCall << QVariant::fromValue(QDBusObjectPath(m_session)) << QString()
              << QVariantMap { { QStringLiteral("handle_token"), startRequest.token() } };
    const PortalRequest::Response started = co_await startRequest.send(startCall);
    if (!current())
        co_return;
    // A cancel at this step is reported as Denied with an empty problem text, unlike a cancel in
    // the two steps before.
    if (started.code == PortalRequest::Cancelled) {
        Log(QStringLiteral("[权限] 用户拒绝了远程桌面授权，可在窗口中重新请求"));
        finish(generation, PermissionFacts::Consent::Denied, {});
        co_return;
    }
    if (started.code != PortalRequest::Success) {
        Log(QStringLiteral("[权限] 远程桌面会话未能启动（")
            + (started.error.isEmpty() ? consentName(started.code) : started.error) + QStringLiteral("）"));
        finish(generation, PermissionFacts::Consent::Failed,
            started.error.isEmpty() ? QStringLiteral("Start ") + consentName(started.code) : started.error);
        co_return;
    }
    if (persistent) {
        // A token is good for one restore: the new one replaces it, and none at all means there is nothing to keep.
        const QString token = started.results.value(QStringLiteral("restore_token")).toString();
        if (token.isEmpty())
            m_tokens.clear();
        else
            m_tokens.save(token);
    }
    const uint devices = started.results.value(QStringLiteral("devices")).toUInt();
    // The result is a bit mask: 3 contains the keyboard bit 1 and passes, 2 does not. A missing
    // entry reads as 0 and fails too.
    if (!(devices & keyboardDevice)) {
        Log(QStringLiteral("[权限] 远程桌面会话没有键盘设备，无法输入文字"));
        finish(generation, PermissionFacts::Consent::Failed, QStringLiteral("no-keyboard-device"));
        co_return;
    }

    // Accepted although isReady() is still false, because notify() asks only for a session.
    notifyKeycode(warmUpKeycode, true);
    notifyKeycode(warmUpKeycode, false);
    CancellableWait settle(m_clock);
    co_await settle.wait(settleMs);
    if (!current())
        co_return;
    Log(QStringLiteral("[权限] 远程桌面会话已开始，可以输入文字（门户版本 ") + QString::number(m_version)
        + (persistent ? QStringLiteral("，已请求记住授权）") : QStringLiteral("）")));
    // Granted is announced only after the pause, so a listener that starts typing on
    // consentChanged() does not lose its first keys.
    finish(generation, PermissionFacts::Consent::Granted, {});
}

void RemoteDesktopSession::onClosed(const QVariantMap& details)
{
    Q_UNUSED(details);
    if (m_session.isEmpty())
        return;
    Log(QStringLiteral("[权限] 远程桌面会话已被桌面关闭，不能再输入文字"));
    // Makes a suspended run() return without calling finish(), which is why m_running has to be
    // reset here.
    ++m_generation;
    m_running = false;
    // Not close(): the desktop has already ended the session, so there is nothing to send Close
    // to.
    forgetSession();
    setConsent(PermissionFacts::Consent::Closed, false, QStringLiteral("session-closed"));
}

// True means queued, not delivered. The int and uint arguments matter, as D-Bus matches a method
// by its signature. After three quick calls one is in flight, two are queued and m_unanswered is
// 3.
bool RemoteDesktopSession::notify(const QString& method, int value, bool pressed)
{
    if (m_session.isEmpty())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(service, objectPath, interface, method);
    call << QVariant::fromValue(QDBusObjectPath(m_session)) << QVariantMap() << value << uint(pressed ? 1 : 0);
    m_queuedCalls.enqueue(call);
    ++m_unanswered;
    sendNextCall();
    return true;
}

void RemoteDesktopSession::sendNextCall()
{
    // One key call at a time: the portal hands each call on to the desktop by itself, and calls sent together
    // reached KWin and Xwayland out of order (V without its Ctrl, or a V held into autorepeat).
    if (m_callInFlight || m_queuedCalls.isEmpty())
        return;
    m_callInFlight = true;
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(m_queuedCalls.dequeue()), this);
    const quint64 epoch = m_callEpoch;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, epoch] {
        watcher->deleteLater();
        // forgetSession() has already zeroed the counters; counting this late reply would take
        // m_unanswered below zero.
        if (epoch != m_callEpoch)
            return;
        m_callInFlight = false;
        --m_unanswered;
        // Every error is counted but only the first is logged. A refused key still counts as
        // answered, and the queue moves on.
        if (watcher->isError() && m_failedCalls++ == 0)
            Log(QStringLiteral("[TextInput] 远程桌面门户拒绝了按键：") + watcher->error().name());
        Q_EMIT callsAnswered();
        // If a listener has queued a key during the signal, a call may already be in flight; this
        // one then returns at once and the order holds.
        sendNextCall();
    });
}

bool RemoteDesktopSession::notifyKeysym(quint32 keysym, bool pressed)
{
    // The cast loses nothing, since keysyms stay far below the int limit: the euro sign is
    // 0x010020AC.
    return notify(QStringLiteral("NotifyKeyboardKeysym"), int(keysym), pressed);
}

bool RemoteDesktopSession::notifyKeycode(int keycode, bool pressed)
{
    return notify(QStringLiteral("NotifyKeyboardKeycode"), keycode, pressed);
}

// Checks again after each signal, because one reply lowers the count by one: with 4 unanswered and
// a limit of 2 it waits for two replies. It returns at once when the count is already low enough.
QCoro::Task<void> RemoteDesktopSession::caughtUp(int limit)
{
    QPointer<RemoteDesktopSession> self(this);
    while (self && m_unanswered > limit)
        co_await qCoro(this, &RemoteDesktopSession::callsAnswered);
}
