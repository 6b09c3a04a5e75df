/*
 * Decides within one process which devices are let in and which of them share a session. admit and
 * join check a claim, answer through done before they return, and then use enter to place the
 * device; evict and release take it out through leave. Two tables must agree: a device's sessionId
 * names the session that lists it as pc, mobile or waiting. Pairing and parting are reported
 * through event, and ousted connections through kick.
 */
#include "memoryengine.h"

#include "desktopkeys.h"
#include "relaylog.h"
#include "relayprotocol.h"

using RelayLog::fingerprint;

MemoryEngine::MemoryEngine(DesktopKeys& keys, QObject* parent)
    : RelayEngine(parent)
    , m_keys(keys)
{
}

// Counts up, so this engine never hands out the same token twice. Tokens tell successive
// connections of one device id apart.
QString MemoryEngine::newToken()
{
    return QString::number(++m_tokens);
}

Verdict MemoryEngine::checkKeys(const DeviceClaim& claim) const
{
    // The device's own id, and for a desktop the session it claims: each, when bound, needs its key.
    QStringList names { claim.id };
    // A phone's session id is not checked, because a phone joins a desktop's session without
    // holding the desktop's key.
    if (claim.type == RelayProtocol::pc && !claim.sessionId.isEmpty() && claim.sessionId != claim.id)
        names << claim.sessionId;
    for (const QString& name : names) {
        const QByteArray bound = m_keys.binding(name);
        // An unbound name passes with or without a key. For a bound one, the reason separates a
        // missing key from a wrong one.
        if (!bound.isEmpty() && bound != claim.keyHash)
            return { RelayProtocol::closeKeyRefused,
                claim.keyHash.isEmpty() ? RelayProtocol::keyRequired : RelayProtocol::keyMismatch };
    }
    return {};
}

// Every refusal returns before a device is evicted or recorded, so a rejected claim leaves
// existing connections and sessions as they were.
void MemoryEngine::admit(const DeviceClaim& claim, Done done)
{
    if (const Verdict refused = checkKeys(claim); !refused.accepted()) {
        done(refused);
        return;
    }
    const bool keyed = claim.type == RelayProtocol::pc && !claim.keyHash.isEmpty();
    // Only desktops bind keys. checkKeys has already matched any existing binding of this id
    // against the claim, so Known here means the same key.
    if (keyed && m_keys.bind(claim.id, claim.keyHash) == DesktopKeys::Bind::Full) {
        done({ RelayProtocol::closeTryAgainLater, QStringLiteral("relay full: desktop keys") });
        return;
    }
    if (claim.type == RelayProtocol::pc && !claim.sessionId.isEmpty()) {
        const QString holder = m_sessions.value(claim.sessionId).pc;
        if (!holder.isEmpty() && holder != claim.id) {
            // Without a key, a desktop cannot take a session from another one. With a key it
            // passed checkKeys, so the session id is either unbound or bound to that key, and the
            // holder is ousted.
            if (!keyed) {
                done({ RelayProtocol::closeSessionTaken, RelayProtocol::sessionInUse });
                return;
            }
            evict(holder, RelayProtocol::replacedByKeyHolder);
        }
    }
    if (m_devices.contains(claim.id)) {
        // The newest connection of a device wins: the old one is most likely dead. A key holder also ousts a
        // keyless connection that used its id before the key claimed it.
        const bool wasKeyless = m_devices.value(claim.id).keyHash.isEmpty();
        evict(claim.id, keyed && wasKeyless ? RelayProtocol::replacedByKeyHolder : RelayProtocol::replaced);
    }
    // The session id starts empty on purpose: if it were filled in here, enter would take the
    // device for already joined and never place it in the session.
    m_devices.insert(claim.id, Device { claim.token, claim.type, QString(), claim.keyHash });
    // Accepting comes before entering, so the caller has its answer before any pairing event for
    // this device is emitted.
    done({});
    enter(claim.id, claim.sessionId);
}

// The token is copied because erase destroys the record, and leave runs first because it still
// needs that record. kick comes last, when the id is already free, and its token shows which
// connection is meant.
void MemoryEngine::evict(const QString& id, const QString& reason)
{
    auto it = m_devices.find(id);
    if (it == m_devices.end())
        return;
    const QString token = it->token;
    leave(id);
    m_devices.erase(it);
    emit kick(id, token, RelayProtocol::closeReplaced, reason);
}

void MemoryEngine::join(const QString& id, const QString& token, const QString& sessionId, Done done)
{
    const auto it = m_devices.constFind(id);
    // The token must be that of the current connection, so a request from one that has since been
    // replaced is refused.
    if (it == m_devices.cend() || it->token != token || sessionId.isEmpty()) {
        done({ RelayProtocol::closeSessionTaken, QStringLiteral("not registered") });
        return;
    }
    // Applies to a desktop changing sessions; phones and a desktop re-joining its own session skip
    // it. Unlike admit, a key does not oust the holder here: an occupied session is refused.
    if (it->type == RelayProtocol::pc && it->sessionId != sessionId) {
        const QByteArray bound = m_keys.binding(sessionId);
        if (!bound.isEmpty() && bound != it->keyHash) {
            done({ RelayProtocol::closeKeyRefused,
                it->keyHash.isEmpty() ? RelayProtocol::keyRequired : RelayProtocol::keyMismatch });
            return;
        }
        const QString holder = m_sessions.value(sessionId).pc;
        if (!holder.isEmpty() && holder != id) {
            done({ RelayProtocol::closeSessionTaken, RelayProtocol::sessionInUse });
            return;
        }
    }
    done({});
    enter(id, sessionId);
}

// A replaced connection may report its end late. If token 1 was replaced by token 2, release with
// token 1 does nothing, and the newer connection stays registered.
void MemoryEngine::release(const QString& id, const QString& token)
{
    auto it = m_devices.find(id);
    if (it == m_devices.end() || it->token != token)
        return;
    leave(id);
    m_devices.erase(it);
}

void MemoryEngine::send(const QString&, const QByteArray&, std::function<void(bool)> done)
{
    // Every device of this relay is the server's own: what it could not deliver has no receiver.
    done(false);
}

// The id must already be in m_devices, since operator[] would otherwise add an empty device.
void MemoryEngine::enter(const QString& id, const QString& sessionId)
{
    Device& device = m_devices[id];
    if (sessionId.isEmpty())
        return;
    if (device.sessionId == sessionId) {
        // A desktop re-joining its session after its phone left takes the next waiting phone.
        Session& session = m_sessions[sessionId];
        if (device.type == RelayProtocol::pc && session.mobile.isEmpty()) {
            promoteWaiting(session);
            pairIfComplete(sessionId, id);
        }
        return;
    }
    // Leaves the old session before looking up the new one, because leave can erase from
    // m_sessions and a reference taken earlier might not survive that. The pc slot is then set
    // without a check; admit and join have made sure no other desktop holds it.
    leave(id);
    Session& session = m_sessions[sessionId];
    if (device.type == RelayProtocol::pc)
        session.pc = id;
    else if (session.mobile.isEmpty())
        session.mobile = id;
    else
        session.waiting << id;
    device.sessionId = sessionId;
    RelayLog::line(QStringLiteral("%1 %2 joined session %3").arg(device.type, fingerprint(id), fingerprint(sessionId)));
    pairIfComplete(sessionId, id);
}

// Takes phones in order of arrival and skips ids that are no longer registered, until one fits or
// the queue is empty.
void MemoryEngine::promoteWaiting(Session& session)
{
    while (session.mobile.isEmpty() && !session.waiting.isEmpty()) {
        const QString next = session.waiting.takeFirst();
        if (m_devices.contains(next))
            session.mobile = next;
    }
}

void MemoryEngine::pairIfComplete(const QString& sessionId, const QString& newcomerId)
{
    Session& session = m_sessions[sessionId];
    if (session.announced || session.pc.isEmpty() || session.mobile.isEmpty())
        return;
    // Set before the events go out, so each pairing is announced once. If phone P joins desktop D,
    // P gets device_matched naming D and D gets device_joined naming P; if D comes second, the
    // roles swap.
    session.announced = true;
    const bool newcomerIsPc = newcomerId == session.pc;
    const QString otherId = newcomerIsPc ? session.mobile : session.pc;
    const QString otherType = newcomerIsPc ? RelayProtocol::mobile : RelayProtocol::pc;
    const QString newcomerType = newcomerIsPc ? RelayProtocol::pc : RelayProtocol::mobile;
    emit event(newcomerId, RelayEvent { QStringLiteral("device_matched"), otherId, otherType, sessionId });
    emit event(otherId, RelayEvent { QStringLiteral("device_joined"), newcomerId, newcomerType, sessionId });
    RelayLog::line(QStringLiteral("session %1 paired").arg(fingerprint(sessionId)));
}

void MemoryEngine::leave(const QString& id)
{
    Device& device = m_devices[id];
    if (device.sessionId.isEmpty())
        return;
    // Clearing the id while reading it makes a second leave for the same device a no-op.
    const QString sessionId = std::exchange(device.sessionId, QString());
    auto it = m_sessions.find(sessionId);
    if (it == m_sessions.end())
        return;
    Session& session = *it;
    QString remaining;
    if (session.pc == id) {
        session.pc.clear();
        remaining = session.mobile;
    } else if (session.mobile == id) {
        // While a desktop is present, the waiting phones stay queued; the next one moves up when
        // the desktop joins the session again, in enter.
        session.mobile.clear();
        remaining = session.pc;
        // Without a desktop there is nobody to ask for the next phone: it moves up at once.
        if (session.pc.isEmpty())
            promoteWaiting(session);
    } else {
        session.waiting.removeAll(id);
    }
    // Read before the reset below, which lets the next pair be announced. Only a partner that was
    // told of the pairing hears device_left; a departing waiting phone leaves remaining empty and
    // causes no event.
    const bool announced = session.announced;
    if (session.pc.isEmpty() || session.mobile.isEmpty())
        session.announced = false;
    // The session reference is invalid after this erase, so the event below uses only local copies
    // and the device record.
    if (session.pc.isEmpty() && session.mobile.isEmpty() && session.waiting.isEmpty())
        m_sessions.erase(it);
    if (announced && !remaining.isEmpty())
        emit event(remaining, RelayEvent { QStringLiteral("device_left"), id, device.type, sessionId });
}
