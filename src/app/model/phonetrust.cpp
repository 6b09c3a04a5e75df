// Who may type: reading and answering the requests, the trusted phones, the pause and the approval switch.
#include "app/model/phonetrust.h"

#include "app/model/phonerequests.h"
#include "app/model/phonetrust_p.h"
#include "app/model/sessionnotices.h"
#include "app/model/trustedphonestore.h"
#include "config/appconfig.h"
#include "diagnostics/log.h"
#include "platform/clock.h"
#include "platform/notificationcenter.h"

using namespace PhoneTrustDetail;

PhoneTrust::PhoneTrust(Services services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_store(std::make_unique<TrustedPhoneStore>(m_services.storePath))
    , m_notices(std::make_unique<SessionNotices>(
          *m_services.clock, m_services.notifications, sessionNoticeQuietMs, maxRememberedPhones))
{
    // Filled by position: the values must stay in the order of the fields of Limits, as most of
    // them are plain numbers that could be swapped unnoticed.
    const PhoneRequests::Limits limits { answerDeadlineMs, requestIntervalMs, maxOpenRequests, maxWaitingTexts,
        maxWaitingBytes };
    // A timeout takes the same path as the user's yes or no, so the notification is withdrawn and
    // the texts are answered in one place.
    m_requests = std::make_unique<PhoneRequests>(
        *m_services.clock, this, limits, [this](quint64 id) { finishRequest(id, Outcome::TimedOut); });
}

PhoneTrust::~PhoneTrust()
{
    // Whatever still waits is answered, as the delivery queue answers what it still holds.
    for (const auto& request : m_requests->all()) {
        // A completion left uncalled would leave the phone waiting for an answer.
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
    // The oldest request is shown first. With none open the result has id 0, which no request ever
    // carries.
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
    // Rounded up, so that the countdown reaches 0 only when the time is over: 1 ms left gives 1,
    // 1000 ms gives 1 and 1001 ms gives 2.
    return left <= 0 ? 0 : int((left + 999) / 1000);
}

bool PhoneTrust::approve(quint64 requestId)
{
    // The request may have been answered or timed out since the caller read its id; false then
    // tells that this answer changed nothing.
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
    // An empty list stays silent: no log line, no new generation and no signal.
    if (removed > 0) {
        Log(tag + QStringLiteral("已移除全部 %1 台已信任的手机").arg(removed));
        trustChanged();
    }
    return removed;
}

void PhoneTrust::trustChanged()
{
    // Advances with the trusted phones here and with the approval switch in setRequireApproval;
    // pausing leaves it alone.
    ++m_generation;
    Q_EMIT trustedPhonesChanged();
}

// Open requests stay open during a pause and can still be answered. A phone approved meanwhile is
// remembered or admitted as usual, but release refuses its waiting texts.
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
    // Read from the settings each time, so there is no second copy to keep in step.
    return m_services.config->requirePhoneApproval();
}

void PhoneTrust::setRequireApproval(bool required)
{
    if (requireApproval() == required)
        return;
    // Stored before the waiting requests are finished, so that anything run by their release
    // already sees the new setting.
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
    return QStringLiteral("新手机第一次输入前需要你在电脑上允许；知道已信任手机身份并能看到网络流量的人仍可冒充它，"
                          "请只使用可信的网络和中继服务器。");
}

QString PhoneTrust::terminalRequestLine(const PhoneRequest& request)
{
    return QStringLiteral("[状态] 手机请求: %1 想在这台电脑上输入文字 · 允许: tessory --approve-phone · 拒绝: "
                          "tessory --reject-phone（2 分钟内不回答即拒绝）")
        .arg(request.summary());
}

bool PhoneTrust::handleNotificationAction(const QMap<QString, QString>& userInfo, const QString& choice)
{
    // False leaves the notification to other handlers. Once the action matches, the result is true
    // even for an unreadable id or an unknown choice, which answer nothing.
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

// The single end of every request: approve, reject, the deadline and switching approval off all
// come here. The request leaves the list first, so code called from below can't finish it a second
// time.
void PhoneTrust::finishRequest(quint64 requestId, Outcome outcome)
{
    std::unique_ptr<PhoneRequests::Request> request = m_requests->take(requestId);
    // An id that is no longer open ends here, without a signal.
    if (!request)
        return;
    m_services.notifications->withdraw(requestTag(requestId));
    const PhoneRequest& info = request->info;
    // Moved out because release takes the list over; info still points into the request, which
    // lives until this method returns.
    QList<PhoneText> texts = std::move(request->texts);
    switch (outcome) {
    case Outcome::Approved:
    case Outcome::NoLongerNeeded: {
        // Only a yes from the user is remembered. With NoLongerNeeded the texts go out, but the
        // phone is neither stored nor admitted, so it has to ask again once approval is back on.
        const bool remember = outcome == Outcome::Approved && info.remembersPhone;
        if (remember) {
            const qint64 now = m_services.clock->wallMs();
            m_store->add(
                TrustedPhone { info.transport, info.identity, info.relayDeviceId, now, now, info.browserPage });
            trustChanged();
        } else if (outcome == Outcome::Approved) {
            // A phone that reconnected while it waited has several sessions here, and each one is
            // admitted. Nothing is stored, so a later connection asks again.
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
        // Letting the texts go does not promise delivery: release still refuses them while input
        // is paused.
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
        // Answered before the LAN sessions are closed below, after which there would be no
        // connection left to answer on.
        for (PhoneText& text : texts)
            text.completion(false);
        if (info.transport == PhoneTransport::Relay) {
            // A relay phone has no LAN session to close, so its id is noted instead. A timeout
            // counts like a refusal here.
            m_refusedRelayPhones.insert(info.relayDeviceId);
        } else if (closeLanSession) {
            const QString reason
                = outcome == Outcome::Rejected ? QStringLiteral("用户拒绝了这台手机") : QStringLiteral("等待允许超时");
            // The set belongs to the request already taken off the list, so whatever closing a
            // session sets off can't change it during the loop.
            for (quint64 number : std::as_const(request->lanSessions))
                closeLanSession(number, reason);
        }
        break;
    }
    // Comes last, so that a listener finds the next request at the front and the texts of this one
    // already handed on or answered.
    Q_EMIT pendingRequestChanged();
}

void PhoneTrust::release(const PhoneRequest& request, QList<PhoneText> texts)
{
    // The session number is 0: the waiting texts may have come over several sessions, and the
    // request does not record which text came over which.
    const PhoneSource source { request.transport, 0, request.address, request.relayDeviceId };
    for (PhoneText& text : texts) {
        // Checked for each text, so a pause that begins while an earlier one is being released
        // stops the rest. Either way the completion moves on with its text, to refuse or to
        // releaseText.
        if (m_paused || !releaseText) {
            refuse(std::move(text), QStringLiteral("输入已暂停，放行的文字已回复失败"));
            continue;
        }
        releaseText(source, std::move(text));
    }
}
