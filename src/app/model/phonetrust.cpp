#include "app/model/phonetrust.h"

#include "app/model/apphost.h"
#include "app/model/phonerequests.h"
#include "app/model/sessionnotices.h"
#include "app/model/trustedphonestore.h"
#include "config/appconfig.h"
#include "diagnostics/log.h"
#include "platform/clock.h"
#include "platform/notificationcenter.h"

#include <QPointer>

namespace {

const QString tag = QStringLiteral("[信任] ");
const QString relayAddress = QStringLiteral("relay");
const QString requestKey = QStringLiteral("request");

QString requestTag(quint64 id)
{
    return QStringLiteral("phone-request-%1").arg(id);
}

QString relayKey(const QString& deviceId)
{
    return TrustedPhone::keyFor(PhoneTransport::Relay, {}, deviceId);
}

} // namespace

struct PhoneTrust::LanSession {
    QString address;
    PhoneIdentity identity;
    // Let in by a 允许 that could not remember the phone, since it had not described itself.
    bool admitted = false;
    // Whether its identity is trusted, as of answeredGeneration.
    quint64 answeredGeneration = 0;
    bool trusted = false;
    bool ended = false;
    // Announced to the user (or asked about, which names it too).
    bool announced = false;
    std::unique_ptr<ClockTimer> announceTimer;
};

PhoneTrust::PhoneTrust(Services services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_store(std::make_unique<TrustedPhoneStore>(m_services.storePath))
    , m_notices(std::make_unique<SessionNotices>(*m_services.clock, m_services.notifications, sessionNoticeQuietMs))
{
    const PhoneRequests::Limits limits { answerDeadlineMs, requestIntervalMs, maxOpenRequests, maxWaitingTexts,
        maxWaitingBytes };
    m_requests = std::make_unique<PhoneRequests>(
        *m_services.clock, this, limits, [this](quint64 id) { finishRequest(id, Outcome::TimedOut); });
}

PhoneTrust::~PhoneTrust()
{
    // Whatever still waits is answered, as the delivery queue answers what it still holds.
    for (const auto& request : m_requests->all()) {
        for (PhoneText& text : request->texts)
            text.completion(false);
        request->texts.clear();
    }
}

// --- Reading and answering.

bool PhoneTrust::hasPendingRequest() const
{
    return !m_requests->isEmpty();
}

PhoneRequest PhoneTrust::pendingRequest() const
{
    return m_requests->isEmpty() ? PhoneRequest() : m_requests->all().front()->info;
}

int PhoneTrust::pendingRequestCount() const
{
    return int(m_requests->all().size());
}

QList<PhoneRequest> PhoneTrust::pendingRequests() const
{
    QList<PhoneRequest> list;
    for (const auto& request : m_requests->all())
        list.append(request->info);
    return list;
}

int PhoneTrust::secondsLeft(quint64 requestId) const
{
    const PhoneRequests::Request* request = m_requests->byId(requestId);
    if (!request)
        return 0;
    const qint64 left = request->deadlineMs - m_services.clock->uptimeMs();
    return left <= 0 ? 0 : int((left + 999) / 1000);
}

bool PhoneTrust::approve(quint64 requestId)
{
    if (!m_requests->byId(requestId))
        return false;
    finishRequest(requestId, Outcome::Approved);
    return true;
}

bool PhoneTrust::reject(quint64 requestId)
{
    if (!m_requests->byId(requestId))
        return false;
    finishRequest(requestId, Outcome::Rejected);
    return true;
}

QList<TrustedPhone> PhoneTrust::trustedPhones() const
{
    return m_store->phones();
}

bool PhoneTrust::forget(const QString& key)
{
    if (!m_store->remove(key))
        return false;
    Log(tag + QStringLiteral("已移除一台已信任的手机，它下次输入前会再次请求允许"));
    trustChanged();
    return true;
}

int PhoneTrust::forgetAll()
{
    const int removed = m_store->removeIf([](const TrustedPhone&) { return true; });
    if (removed > 0) {
        Log(tag + QStringLiteral("已移除全部 %1 台已信任的手机").arg(removed));
        trustChanged();
    }
    return removed;
}

void PhoneTrust::trustChanged()
{
    ++m_generation;
    Q_EMIT trustedPhonesChanged();
}

void PhoneTrust::setPaused(bool paused)
{
    if (m_paused == paused)
        return;
    m_paused = paused;
    Log(tag + (paused ? QStringLiteral("已暂停输入：手机发来的文字一律回复失败") : QStringLiteral("已恢复输入")));
    Q_EMIT pausedChanged();
}

QString PhoneTrust::pausedStatusText() const
{
    return m_paused ? QStringLiteral("输入已暂停：手机发来的文字不会输入") : QString();
}

bool PhoneTrust::requireApproval() const
{
    return m_services.config->requirePhoneApproval();
}

void PhoneTrust::setRequireApproval(bool required)
{
    if (requireApproval() == required)
        return;
    m_services.config->setRequirePhoneApproval(required);
    Log(tag
        + (required ? QStringLiteral("新手机输入前需要允许") : QStringLiteral("已关闭新手机允许：任何手机都能输入")));
    ++m_generation;
    if (!required) {
        // Nobody needs a yes any more: what waited goes as it would have gone.
        while (!m_requests->isEmpty())
            finishRequest(m_requests->all().front()->info.id, Outcome::NoLongerNeeded);
    }
    Q_EMIT requireApprovalChanged();
}

QString PhoneTrust::storeProblem() const
{
    return m_store->problem();
}

QString PhoneTrust::approvalOffWarning()
{
    return QStringLiteral(
        "已关闭：同一局域网内或连上同一云中继会话的任何人都能在这台电脑上输入文字，包括在终端里执行命令。"
        "只在不接入其他人的网络上关闭。");
}

QString PhoneTrust::relayNotice()
{
    return QStringLiteral("新手机第一次输入前需要你在电脑上允许。中继服务器只凭本机密钥确认这台电脑；"
                          "知道已信任手机身份并能看到网络流量的人仍可冒充它，请只使用可信的网络和中继服务器。");
}

QString PhoneTrust::terminalRequestLine(const PhoneRequest& request)
{
    return QStringLiteral("[状态] 手机请求: %1 想在这台电脑上输入文字 · 允许: tessory --approve-phone · 拒绝: "
                          "tessory --reject-phone（2 分钟内不回答即拒绝）")
        .arg(request.summary());
}

bool PhoneTrust::handleNotificationAction(const QMap<QString, QString>& userInfo, const QString& choice)
{
    if (userInfo.value(QStringLiteral("action")) != QLatin1String(notificationAction))
        return false;
    bool ok = false;
    const quint64 id = userInfo.value(requestKey).toULongLong(&ok);
    if (ok && choice == QLatin1String("approve"))
        approve(id);
    else if (ok && choice == QLatin1String("reject"))
        reject(id);
    return true;
}

// --- What the transports bring.

bool PhoneTrust::isTrusted(const QString& key) const
{
    return m_store->contains(key);
}

QString PhoneTrust::lanKey(const LanSession& session, quint64 number) const
{
    if (session.identity.isReported())
        return TrustedPhone::keyFor(PhoneTransport::Lan, session.identity, {});
    // Not a JSON array, so never the key of an identity.
    return QStringLiteral("session:%1").arg(number);
}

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

PhoneTrust::LanSession& PhoneTrust::lanSession(quint64 number, const QString& address)
{
    auto found = m_lanSessions.find(number);
    if (found == m_lanSessions.end()) {
        found = m_lanSessions.emplace(number, std::make_unique<LanSession>()).first;
        found->second->address = address;
    }
    return *found->second;
}

void PhoneTrust::lanSessionStarted(quint64 number, const QString& address)
{
    LanSession& session = lanSession(number, address);
    session.address = address;
    Log(tag + QStringLiteral("局域网手机会话开始 · #%1 · 地址 %2 · 身份尚未报告").arg(number).arg(address));
    QPointer<PhoneTrust> self(this);
    session.announceTimer = m_services.clock->createTimer(this, [self, number] {
        if (self)
            self->announceLan(number);
    });
    session.announceTimer->start(sessionNoticeDelayMs, false);
}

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
            + session.identity.displayText() + QStringLiteral(" · 局域网 ") + session.address);
}

void PhoneTrust::announceRelay()
{
    if (!m_relayPeer)
        return;
    const PhoneIdentity identity = PhoneIdentity::reported(m_relayPeerName.value_or(QString()), {}, {});
    const bool allowed = !requireApproval() || isTrusted(relayKey(*m_relayPeer));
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
    const QString before = lanKey(session, number);
    session.identity = identity;
    session.answeredGeneration = 0;
    const QString after = lanKey(session, number);
    Log(tag
        + QStringLiteral("局域网手机 #%1 报告身份 · %2 · 地址 %3")
              .arg(number)
              .arg(identity.displayText(), session.address));
    if (identity.isReported())
        m_store->touch(after, m_services.clock->wallMs());

    PhoneRequests::Request* request = before == after ? nullptr : m_requests->find(before);
    if (request && before.startsWith(QLatin1String("session:"))) {
        // The request was this session's own: it now names the phone.
        if (!requireApproval() || lanSessionAllowed(session, number)) {
            finishRequest(request->info.id, Outcome::NoLongerNeeded);
        } else if (PhoneRequests::Request* other = m_requests->find(after)) {
            const quint64 id = request->info.id;
            for (PhoneText& text : m_requests->merge(*request, *other))
                text.completion(false);
            m_requests->take(id);
            m_services.notifications->withdraw(requestTag(id));
            Q_EMIT pendingRequestChanged();
        } else {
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
    announceLan(number);
    found->second->ended = true;
    found->second->announceTimer.reset();
    for (const auto& request : m_requests->all()) {
        if (request->lanSessions.contains(number))
            return;
    }
    m_lanSessions.erase(found);
}

void PhoneTrust::relayPeerChanged(const std::optional<QString>& deviceId, const std::optional<QString>& name)
{
    if (!deviceId || deviceId->isEmpty()) {
        m_relayPeer.reset();
        m_relayPeerName.reset();
        m_relayAnnounce.reset();
        return;
    }
    const bool cameAgain = m_relayPeer != deviceId;
    const bool named = name && (cameAgain || *name != m_relayPeerName.value_or(QString()));
    m_relayPeer = deviceId;
    m_relayPeerName = name;
    const QString key = relayKey(*deviceId);
    const PhoneIdentity identity = PhoneIdentity::reported(name.value_or(QString()), {}, {});
    if (cameAgain) {
        // A refused phone that comes again is asked about again.
        m_refusedRelayPhones.remove(*deviceId);
        Log(tag
            + QStringLiteral("云中继手机会话开始 · 手机 ID %1 · %2")
                  .arg(PhoneIdentity { *deviceId, {}, {} }.displayName(), identity.displayText()));
        QPointer<PhoneTrust> self(this);
        m_relayAnnounce = m_services.clock->createTimer(this, [self] {
            if (self)
                self->announceRelay();
        });
        m_relayAnnounce->start(sessionNoticeDelayMs, false);
    } else if (named) {
        Log(tag + QStringLiteral("云中继手机报告名称 · %1").arg(identity.displayText()));
    }
    m_store->touch(key, m_services.clock->wallMs(), identity);
    if (!named)
        return;
    if (PhoneRequests::Request* request = m_requests->find(key)) {
        request->info.identity = identity;
        Q_EMIT pendingRequestChanged();
    }
    if (m_relayAnnounce && m_relayAnnounce->isActive()) {
        m_relayAnnounce->stop();
        announceRelay();
    }
}

std::optional<PhoneText> PhoneTrust::refuse(PhoneText text, const QString& line)
{
    Log(tag + line);
    text.completion(false);
    return std::nullopt;
}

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
        if (id.isEmpty() || id.size() > PhoneIdentity::maxFieldLength)
            return refuse(std::move(text), QStringLiteral("云中继手机 ID 无效或过长，本条文字已回复失败"));
        if (m_refusedRelayPhones.contains(id))
            return refuse(std::move(text),
                QStringLiteral("已拒绝的云中继手机发来文字，已回复失败（它重新连接后会再次请求允许）"));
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

QString PhoneTrust::phoneKeyFor(const PhoneSource& source)
{
    if (source.transport == PhoneTransport::Relay)
        return relayKey(source.relayDeviceId);
    return lanKey(lanSession(source.lanSession, source.address), source.lanSession);
}

void PhoneTrust::askFor(const PhoneSource& source, std::optional<PhoneText> text, const QString& what)
{
    const QString key = phoneKeyFor(source);
    if (!m_requests->find(key)) {
        const QString address = source.transport == PhoneTransport::Lan ? source.address : relayAddress;
        const PhoneRequests::Refusal refusal = m_requests->mayOpen(address);
        if (refusal != PhoneRequests::Refusal::None) {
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
        info.identity = session.identity;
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
    const PhoneRequest& opened = m_requests->open(key, info, address).info;
    Log(tag + QStringLiteral("新手机请求输入 · %1 · 2 分钟内未回答将拒绝").arg(opened.summary()));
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

void PhoneTrust::throttledLog(const QString& key, const QString& line)
{
    const qint64 now = m_services.clock->uptimeMs();
    m_refusalLogged.removeIf([&](const auto& entry) { return now - entry.value() >= requestIntervalMs; });
    if (m_refusalLogged.contains(key))
        return;
    m_refusalLogged.insert(key, now);
    Log(tag + line);
}

void PhoneTrust::finishRequest(quint64 requestId, Outcome outcome)
{
    std::unique_ptr<PhoneRequests::Request> request = m_requests->take(requestId);
    if (!request)
        return;
    m_services.notifications->withdraw(requestTag(requestId));
    const PhoneRequest& info = request->info;
    QList<PhoneText> texts = std::move(request->texts);
    switch (outcome) {
    case Outcome::Approved:
    case Outcome::NoLongerNeeded: {
        const bool remember = outcome == Outcome::Approved && info.remembersPhone;
        if (remember) {
            const qint64 now = m_services.clock->wallMs();
            m_store->add(TrustedPhone { info.transport, info.identity, info.relayDeviceId, now, now });
            trustChanged();
        } else if (outcome == Outcome::Approved) {
            for (quint64 number : std::as_const(request->lanSessions))
                lanSession(number, info.address).admitted = true;
        }
        Log(tag
            + QStringLiteral("%1 · %2 · 放行 %3 条文字")
                  .arg(remember
                          ? QStringLiteral("已允许并记住这台手机")
                          : (outcome == Outcome::Approved ? QStringLiteral("已允许本次连接（手机未报告身份，不记住）")
                                                          : QStringLiteral("无需再等待允许")),
                      info.summary())
                  .arg(texts.size()));
        release(info, std::move(texts));
        break;
    }
    case Outcome::Rejected:
    case Outcome::TimedOut:
        Log(tag
            + QStringLiteral("%1 · %2 · %3 条文字已回复失败")
                  .arg(outcome == Outcome::Rejected ? QStringLiteral("已拒绝")
                                                    : QStringLiteral("2 分钟内未回答，已拒绝"),
                      info.summary())
                  .arg(texts.size()));
        for (PhoneText& text : texts)
            text.completion(false);
        if (info.transport == PhoneTransport::Relay) {
            m_refusedRelayPhones.insert(info.relayDeviceId);
        } else if (closeLanSession) {
            const QString reason
                = outcome == Outcome::Rejected ? QStringLiteral("用户拒绝了这台手机") : QStringLiteral("等待允许超时");
            for (quint64 number : std::as_const(request->lanSessions))
                closeLanSession(number, reason);
        }
        break;
    }
    for (quint64 number : std::as_const(request->lanSessions)) {
        const auto found = m_lanSessions.find(number);
        if (found != m_lanSessions.end() && found->second->ended)
            lanSessionEnded(number);
    }
    Q_EMIT pendingRequestChanged();
}

void PhoneTrust::release(const PhoneRequest& request, QList<PhoneText> texts)
{
    const PhoneSource source { request.transport, 0, request.address, request.relayDeviceId };
    for (PhoneText& text : texts) {
        if (m_paused || !releaseText) {
            refuse(std::move(text), QStringLiteral("输入已暂停，放行的文字已回复失败"));
            continue;
        }
        releaseText(source, std::move(text));
    }
}
