// What a phone brings, asked about before it goes anywhere: delivered, kept waiting for the user, or refused.
#include "app/model/phonetrust.h"

#include "app/model/apphost.h"
#include "app/model/phonerequests.h"
#include "app/model/phonetrust_p.h"
#include "diagnostics/log.h"
#include "platform/clock.h"
#include "platform/notificationcenter.h"

using namespace PhoneTrustDetail;

// Answers the text failed through its completion and returns nullopt, so that admitText can end a
// branch with it in one statement.
std::optional<PhoneText> PhoneTrust::refuse(PhoneText text, const QString& line)
{
    Log(tag + line);
    text.completion(false);
    return std::nullopt;
}

// A returned text still owes its completion, which passes to the caller; nullopt means the text
// went to refuse or askFor. The pause is checked first, so it also stops trusted phones and holds
// with approval switched off.
std::optional<PhoneText> PhoneTrust::admitText(const PhoneSource& source, PhoneText text)
{
    if (m_paused)
        return refuse(std::move(text), QStringLiteral("输入已暂停，本条文字已回复失败"));
    if (!requireApproval())
        return text;
    if (source.transport == PhoneTransport::Lan) {
        if (lanSessionAllowed(lanSession(source.lanSession, source.address), source.lanSession))
            return text;
    } else {
        const QString& id = source.relayDeviceId;
        // Checked before the id goes into the cache, a key or a request, which bounds the length
        // of what is kept under it.
        if (id.isEmpty() || id.size() > PhoneIdentity::maxFieldLength)
            return refuse(std::move(text), QStringLiteral("云中继手机 ID 无效或过长，本条文字已回复失败"));
        if (m_refusedRelayPhones.contains(id))
            return refuse(std::move(text),
                QStringLiteral("已拒绝的云中继手机发来文字，已回复失败（它重新连接后会再次请求允许）"));
        // The answer is kept for one phone and one generation. Texts from A, A, B, A within a
        // generation look the store up at the first, third and fourth; a bumped m_generation
        // forces a lookup even for the same phone.
        if (m_relayAnswerFor != id || m_relayAnswerGeneration != m_generation) {
            m_relayAnswerFor = id;
            m_relayAnswerGeneration = m_generation;
            m_relayTrusted = isTrusted(relayKey(id));
        }
        if (m_relayTrusted)
            return text;
    }
    askFor(source, std::move(text), QStringLiteral("文字"));
    return std::nullopt;
}

bool PhoneTrust::admitContent(const PhoneSource& source, const QString& what)
{
    if (m_paused) {
        // The key holds the kind of content but no phone, so all phones share one note per kind.
        throttledLog(QStringLiteral("paused") + what, QStringLiteral("输入已暂停，已拒绝手机发来的") + what);
        return false;
    }
    if (!requireApproval())
        return true;
    if (source.transport == PhoneTransport::Lan) {
        if (lanSessionAllowed(lanSession(source.lanSession, source.address), source.lanSession))
            return true;
    } else {
        const QString& id = source.relayDeviceId;
        if (id.isEmpty() || id.size() > PhoneIdentity::maxFieldLength || m_refusedRelayPhones.contains(id)) {
            throttledLog(QStringLiteral("refused") + what,
                QStringLiteral("已拒绝的云中继手机发来") + what + QStringLiteral("，不予处理"));
            return false;
        }
        if (isTrusted(relayKey(id)))
            return true;
    }
    askFor(source, std::nullopt, what);
    return false;
}

// For LAN the result changes from a session key to an identity key once the phone has described
// itself, so it is worked out anew for each message; lanIdentityReported moves an open request
// along.
QString PhoneTrust::phoneKeyFor(const PhoneSource& source)
{
    if (source.transport == PhoneTransport::Relay)
        return relayKey(source.relayDeviceId);
    return lanKey(lanSession(source.lanSession, source.address), source.lanSession);
}

void PhoneTrust::askFor(const PhoneSource& source, std::optional<PhoneText> text, const QString& what)
{
    const QString key = phoneKeyFor(source);
    // The limits apply to opening only: a phone whose request is already open goes straight on to
    // add its text.
    if (!m_requests->find(key)) {
        const QString address = source.transport == PhoneTransport::Lan ? source.address : relayAddress;
        const PhoneRequests::Refusal refusal = m_requests->mayOpen(address);
        if (refusal != PhoneRequests::Refusal::None) {
            // The 10 seconds repeat requestIntervalMs and must change with it. A refusal other
            // than RateLimited is worded as too many open requests.
            const QString why = refusal == PhoneRequests::Refusal::RateLimited
                ? QStringLiteral("同一地址 10 秒内只能请求一次")
                : QStringLiteral("已有 %1 台手机在等待允许").arg(maxOpenRequests);
            if (text)
                refuse(std::move(*text), QStringLiteral("未允许的手机发来文字，%1，已回复失败").arg(why));
            else
                throttledLog(key + what, QStringLiteral("未允许的手机发来%1，%2，已拒绝").arg(what, why));
            return;
        }
        openRequest(source, key, address);
    }
    PhoneRequests::Request& request = *m_requests->find(key);
    if (source.transport == PhoneTransport::Lan)
        request.lanSessions.insert(source.lanSession);
    if (!text) {
        throttledLog(key + what, QStringLiteral("未允许的手机发来%1，等待允许期间不予处理").arg(what));
        return;
    }
    // add must leave the text whole when it answers OverBound, since refuse still calls its
    // completion.
    switch (m_requests->add(request, *text)) {
    case PhoneRequests::Added::OverBound:
        refuse(std::move(*text),
            QStringLiteral("等待允许的文字已达上限（%1 条 / %2 字节），本条已回复失败")
                .arg(maxWaitingTexts)
                .arg(maxWaitingBytes));
        break;
    case PhoneRequests::Added::Waiting:
        Log(tag + QStringLiteral("文字等待允许 · 已有 %1 条").arg(request.info.waitingTexts));
        Q_EMIT pendingRequestChanged();
        break;
    case PhoneRequests::Added::Merged:
        Log(tag + QStringLiteral("同一 messageId 的文字已在等待，不会重复输入"));
        break;
    }
}

void PhoneTrust::openRequest(const PhoneSource& source, const QString& key, const QString& address)
{
    PhoneRequest info;
    info.transport = source.transport;
    if (source.transport == PhoneTransport::Lan) {
        LanSession& session = lanSession(source.lanSession, source.address);
        info.address = session.address;
        info.browserPage = session.browser;
        info.identity = session.identity;
        // Without a reported identity there is nothing lasting to remember. lanIdentityReported
        // sets this again if the phone describes itself while the request is open under its
        // session key.
        info.remembersPhone = info.identity.isReported();
        // Asking names the phone: its session needs no announcement of its own.
        session.announced = true;
        if (session.announceTimer)
            session.announceTimer->stop();
    } else {
        info.relayDeviceId = source.relayDeviceId;
        if (m_relayPeer == source.relayDeviceId) {
            info.identity = PhoneIdentity::reported(m_relayPeerName.value_or(QString()), {}, {});
            if (m_relayAnnounce)
                m_relayAnnounce->stop();
        }
        info.remembersPhone = true;
    }
    // The address is passed separately because info.address stays empty for a relay phone, whose
    // requests are counted under "relay".
    const PhoneRequest& opened = m_requests->open(key, info, address).info;
    // The two minutes here and in the notification repeat answerDeadlineMs, 120000 ms.
    Log(tag + QStringLiteral("新手机请求输入 · %1 · 2 分钟内未回答将拒绝").arg(opened.summary()));
    // Without a host the window counts as not in front, so the notification is posted.
    if (!m_services.host || !m_services.host->isMainWindowInFront()) {
        m_services.notifications->post(QStringLiteral("新手机请求输入"),
            opened.summary() + QStringLiteral(" 想在这台电脑上输入文字。2 分钟内不回答将自动拒绝。"),
            { { QStringLiteral("action"), QLatin1String(notificationAction) },
                { requestKey, QString::number(opened.id) }, { QStringLiteral("tag"), requestTag(opened.id) } },
            { { QStringLiteral("approve"), QStringLiteral("允许") },
                { QStringLiteral("reject"), QStringLiteral("拒绝") } });
    }
    const quint64 id = opened.id;
    Q_EMIT requestOpened(id);
    Q_EMIT pendingRequestChanged();
}

// A note dates from the line that was logged, and suppressed lines do not renew it: after a line
// at 0 ms, one at 9999 ms is dropped and one at 10000 ms is logged. Expired notes go first, so
// they neither block a line nor count towards the 1024.
void PhoneTrust::throttledLog(const QString& key, const QString& line)
{
    const qint64 now = m_services.clock->uptimeMs();
    m_refusalLogged.removeIf([&](const auto& entry) { return now - entry.value() >= requestIntervalMs; });
    // Many phones at once: the log says so once more per phone rather than keep a note of each without end.
    if (m_refusalLogged.size() >= maxRememberedPhones)
        m_refusalLogged.clear();
    if (m_refusalLogged.contains(key))
        return;
    m_refusalLogged.insert(key, now);
    Log(tag + line);
}
