// The phones' sessions as the transports report them: who each is, whether it is trusted, and that it is seen.
#include "app/model/phonetrust.h"

#include "app/model/phonerequests.h"
#include "app/model/phonetrust_p.h"
#include "app/model/sessionnotices.h"
#include "app/model/trustedphonestore.h"
#include "diagnostics/log.h"
#include "platform/clock.h"
#include "platform/notificationcenter.h"

#include <QPointer>

using namespace PhoneTrustDetail;

bool PhoneTrust::isTrusted(const QString& key) const
{
    return m_store->contains(key);
}

// Session 7 has the key "session:7" until it reports an identity, and from then on a key built
// from that identity and the browser flag. Sessions with the same identity key share one request.
QString PhoneTrust::lanKey(const LanSession& session, quint64 number) const
{
    if (session.identity.isReported())
        return TrustedPhone::keyFor(PhoneTransport::Lan, session.identity, {}, session.browser);
    // Not a JSON array, so never the key of an identity.
    return QStringLiteral("session:%1").arg(number);
}

// An admitted session passes before its identity is looked at, since it may have none. Otherwise
// the store is asked once per generation: an answer stored at generation 5 serves until
// m_generation becomes 6.
bool PhoneTrust::lanSessionAllowed(LanSession& session, quint64 number)
{
    if (session.admitted)
        return true;
    if (!session.identity.isReported())
        return false;
    if (session.answeredGeneration != m_generation) {
        session.trusted = isTrusted(lanKey(session, number));
        session.answeredGeneration = m_generation;
    }
    return session.trusted;
}

// Finds the session or creates it, so a text or identity that arrives before lanSessionStarted has
// an entry to work on. The address is used on creation only. The reference stays valid while other
// sessions come and go, until lanSessionEnded erases this one.
PhoneTrust::LanSession& PhoneTrust::lanSession(quint64 number, const QString& address)
{
    auto found = m_lanSessions.find(number);
    if (found == m_lanSessions.end()) {
        found = m_lanSessions.emplace(number, std::make_unique<LanSession>()).first;
        found->second->address = address;
    }
    return *found->second;
}

void PhoneTrust::lanSessionStarted(quint64 number, const QString& address, bool browser)
{
    LanSession& session = lanSession(number, address);
    // The entry may already exist with an empty address, made by lanIdentityReported.
    session.address = address;
    session.browser = browser;
    // The browser flag is part of the key, so an answer found before it was set no longer counts.
    // Generations start at 1, which makes 0 force a lookup.
    session.answeredGeneration = 0;
    Log(tag
        + QStringLiteral("%1手机会话开始 · #%2 · 地址 %3 · 身份尚未报告")
              .arg(browser ? QStringLiteral("浏览器页面") : QStringLiteral("局域网"))
              .arg(number)
              .arg(address));
    QPointer<PhoneTrust> self(this);
    // The callback holds the number, not the session, which may have ended by then; announceLan
    // looks it up again.
    session.announceTimer = m_services.clock->createTimer(this, [self, number] {
        if (self)
            self->announceLan(number);
    });
    session.announceTimer->start(sessionNoticeDelayMs, false);
}

// Reached from the timer, from a reported identity and from the session's end; the first to arrive
// announces and the others return. A session that openRequest has asked about is already marked
// and gets no notice.
void PhoneTrust::announceLan(quint64 number)
{
    const auto found = m_lanSessions.find(number);
    if (found == m_lanSessions.end() || found->second->announced)
        return;
    LanSession& session = *found->second;
    session.announced = true;
    if (session.announceTimer)
        session.announceTimer->stop();
    const bool allowed = !requireApproval() || lanSessionAllowed(session, number);
    // A phone that has not described itself is told apart by its address.
    const QString key
        = session.identity.isReported() ? lanKey(session, number) : QStringLiteral("address:") + session.address;
    m_notices->announce(key,
        (allowed ? QStringLiteral("手机已连接：") : QStringLiteral("新手机已连接（输入前需要你允许）："))
            + session.identity.displayText()
            + (session.browser ? QStringLiteral(" · 浏览器页面 · 局域网 ") : QStringLiteral(" · 局域网 "))
            + session.address);
}

void PhoneTrust::announceRelay()
{
    if (!m_relayPeer)
        return;
    const PhoneIdentity identity = PhoneIdentity::reported(m_relayPeerName.value_or(QString()), {}, {});
    const bool allowed = !requireApproval() || isTrusted(relayKey(*m_relayPeer));
    // Filled in only for the wording of summary(); no request is opened.
    PhoneRequest shown;
    shown.transport = PhoneTransport::Relay;
    shown.relayDeviceId = *m_relayPeer;
    shown.identity = identity;
    m_notices->announce(relayKey(*m_relayPeer),
        (allowed ? QStringLiteral("手机已连接：") : QStringLiteral("新手机已连接（输入前需要你允许）："))
            + shown.summary());
}

void PhoneTrust::lanIdentityReported(quint64 number, const PhoneIdentity& identity)
{
    LanSession& session = lanSession(number, QString());
    // The key is taken before and after the identity is set, because an open request is still
    // filed under the old one.
    const QString before = lanKey(session, number);
    session.identity = identity;
    session.answeredGeneration = 0;
    const QString after = lanKey(session, number);
    Log(tag
        + QStringLiteral("局域网手机 #%1 报告身份 · %2 · 地址 %3")
              .arg(number)
              .arg(identity.displayText(), session.address));
    if (identity.isReported() && m_store->touch(after, m_services.clock->wallMs()))
        Q_EMIT trustedPhonesChanged();

    PhoneRequests::Request* request = before == after ? nullptr : m_requests->find(before);
    if (request && before.startsWith(QLatin1String("session:"))) {
        // The request was this session's own: it now names the phone.
        if (!requireApproval() || lanSessionAllowed(session, number)) {
            finishRequest(request->info.id, Outcome::NoLongerNeeded);
        } else if (PhoneRequests::Request* other = m_requests->find(after)) {
            // The id is copied first because take removes the request it is read from. Both
            // requests are for the same phone, so the texts move to the older identity's request,
            // and those merge gives back are answered failed.
            const quint64 id = request->info.id;
            for (PhoneText& text : m_requests->merge(*request, *other))
                text.completion(false);
            m_requests->take(id);
            m_services.notifications->withdraw(requestTag(id));
            Q_EMIT pendingRequestChanged();
        } else {
            // The phone's next text is looked up under the new key; without this move it would
            // open a second request.
            m_requests->rekey(*request, after);
            request->info.identity = identity;
            request->info.remembersPhone = identity.isReported();
            Q_EMIT pendingRequestChanged();
        }
    } else if (request) {
        // One of several sessions of a phone now says it is another: its next texts go their own way.
        request->lanSessions.remove(number);
    }
    announceLan(number);
}

void PhoneTrust::lanSessionEnded(quint64 number)
{
    const auto found = m_lanSessions.find(number);
    if (found == m_lanSessions.end())
        return;
    // Must come before the erase, as announceLan finds the session by number. A session shorter
    // than the 2 second delay is still announced this way.
    announceLan(number);
    // A session that has ended needs neither closing nor letting in: what it left waiting stays with its request.
    for (const auto& request : m_requests->all())
        request->lanSessions.remove(number);
    m_lanSessions.erase(found);
}

// Tells three cases apart: a phone that came again gets a fresh announcement timer, the same phone
// with a new name updates its open request, and no phone clears the match.
void PhoneTrust::relayPeerChanged(const std::optional<QString>& deviceId, const std::optional<QString>& name)
{
    const bool cameAgain = m_relayPeer != deviceId;
    // A refused phone can send nothing more until it is matched again, and then it is asked about again: a
    // refusal lasts as long as the match it was given in.
    if (cameAgain)
        m_refusedRelayPhones.clear();
    if (!deviceId || deviceId->isEmpty()) {
        m_relayPeer.reset();
        m_relayPeerName.reset();
        m_relayAnnounce.reset();
        return;
    }
    // A name counts as news when the phone came again or the name differs from the last one. For
    // the same phone, none to "A" is news, "A" to "A" is not, and a missing name is not.
    const bool named = name && (cameAgain || *name != m_relayPeerName.value_or(QString()));
    m_relayPeer = deviceId;
    m_relayPeerName = name;
    const QString key = relayKey(*deviceId);
    const PhoneIdentity identity = PhoneIdentity::reported(name.value_or(QString()), {}, {});
    if (cameAgain) {
        Log(tag
            + QStringLiteral("云中继手机会话开始 · 手机 ID %1 · %2")
                  .arg(PhoneIdentity::shownRelayId(*deviceId), identity.displayText()));
        QPointer<PhoneTrust> self(this);
        m_relayAnnounce = m_services.clock->createTimer(this, [self] {
            if (self)
                self->announceRelay();
        });
        m_relayAnnounce->start(sessionNoticeDelayMs, false);
    } else if (named) {
        Log(tag + QStringLiteral("云中继手机报告名称 · %1").arg(identity.displayText()));
    }
    if (m_store->touch(key, m_services.clock->wallMs(), identity))
        Q_EMIT trustedPhonesChanged();
    if (!named)
        return;
    if (PhoneRequests::Request* request = m_requests->find(key)) {
        request->info.identity = identity;
        Q_EMIT pendingRequestChanged();
    }
    // A phone matched together with its name is announced at once, since the timer started above
    // is still active; the delay is for one matched without a name. If openRequest has stopped the
    // timer, a later name brings no announcement.
    if (m_relayAnnounce && m_relayAnnounce->isActive()) {
        m_relayAnnounce->stop();
        announceRelay();
    }
}
