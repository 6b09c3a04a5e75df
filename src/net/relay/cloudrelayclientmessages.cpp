// The relay's messages as the desktop reads and answers them: the match with one phone, the desktop's
// device_info, leaving and re-joining the session, forwarded payloads and delivery acknowledgements.
#include "net/relay/cloudrelayclient.h"

#include "config/appconfig.h"
#include "diagnostics/log.h"
#include "net/messageenvelope.h"
#include "net/messageidlimit.h"
#include "net/relay/relayinbound.h"
#include "net/relay/relaymessages.h"
#include "platform/clock.h"

#include <QSysInfo>

void CloudRelayClient::handleMessage(const QString& text, quint64 taskId, quint64 generation)
{
    const std::optional<RelayInbound> message = RelayInbound::parse(text);
    // Text that does not parse is ignored without an answer, and the receive loop goes on.
    if (!message)
        return;
    switch (message->kind) {
    case RelayInbound::Kind::PhoneMessage:
        handlePhoneMessage(*message, taskId, generation);
        break;
    case RelayInbound::Kind::Match:
        handleMatch(*message, taskId, generation);
        break;
    case RelayInbound::Kind::Leave:
        handleLeave(*message, taskId, generation);
        break;
    }
}

void CloudRelayClient::handlePhoneMessage(const RelayInbound& message, quint64 taskId, quint64 generation)
{
    // Refused before the match is consulted, so an oversized id neither changes the match nor gets
    // an acknowledgement.
    if (message.oversizedMessageId) {
        Log(QStringLiteral("[Relay] text messageId 超过 %1 字 · 已拒绝（内容未记录）")
                .arg(MessageIdLimit::maxCharacters));
        return;
    }
    // A missing sender becomes an empty id, and acceptPhoneMessage decides what to do with it.
    const QString from = message.deviceId.value_or(QString());
    {
        // The match is consulted and updated under the same lock as the currency check, so a stop
        // cannot fall between them. The lock ends before the calls below, because sendDeviceInfo
        // takes it again.
        QMutexLocker lock(&m_lock);
        if (!isCurrentLocked(taskId, generation) || !m_match.acceptPhoneMessage(from, message.inner, m_deviceIdStored))
            return;
    }
    if (message.isDeviceInfo()) {
        publishPeer(taskId, generation);
        sendDeviceInfo(from, taskId);
    } else {
        deliverPayload(message.payload, from, taskId, generation);
    }
}

void CloudRelayClient::handleMatch(const RelayInbound& message, quint64 taskId, quint64 generation)
{
    const QString deviceId = message.deviceId.value_or(QString());
    {
        QMutexLocker lock(&m_lock);
        if (!isCurrentLocked(taskId, generation))
            return;
        // A match that names a session must name this desktop's; one that names none is accepted
        // for the current session.
        if (message.requiredSessionId && *message.requiredSessionId != m_deviceIdStored)
            return;
        m_match.acceptRelayMatch(deviceId);
    }
    publishPeer(taskId, generation);
    sendDeviceInfo(deviceId, taskId);
}

void CloudRelayClient::handleLeave(const RelayInbound& message, quint64 taskId, quint64 generation)
{
    QString sessionId;
    {
        QMutexLocker lock(&m_lock);
        if (!isCurrentLocked(taskId, generation) || !m_match.acceptLeave(message.deviceId))
            return;
        // Copied while the lock is held, since a later start may store another id.
        sessionId = m_deviceIdStored;
    }
    publishPeer(taskId, generation);
    // Re-opens the session to the next phone; nothing is done about the outcome.
    send(taskId, RelayMessages::joinSession(sessionId), [](const std::optional<QString>&) {});
}

void CloudRelayClient::sendDeviceInfo(const QString& targetDeviceId, quint64 taskId)
{
    QString deviceId;
    LanAddressProvider provider;
    int lanPort;
    {
        // The provider is copied and then called without the lock: it is the owner's code, and a
        // call from it to setLanAddressProvider would otherwise deadlock.
        QMutexLocker lock(&m_lock);
        deviceId = m_deviceIdStored;
        provider = m_lanAddressProvider;
        lanPort = m_lanPort;
    }
    const QStringList addresses = RelayMessages::lanAddresses(provider ? provider() : QList<IPWithMeta>());
    const QJsonObject data = RelayMessages::deviceInfoData(QSysInfo::machineHostName(), deviceId, addresses, lanPort);
    // Two layers: encode makes the device_info envelope, and sendWrapped puts it in the relay's
    // own wrapper addressed to the phone.
    sendWrapped(MessageEnvelope::encode(QStringLiteral("device_info"), data, m_clock.wallMs()), targetDeviceId, taskId);
}

void CloudRelayClient::sendWrapped(const QByteArray& inner, const QString& targetDeviceId, quint64 taskId)
{
    // On the task given, whether or not it is still current; there is no retry.
    send(taskId, RelayMessages::wrap(inner, targetDeviceId, m_clock.wallMs()), [](const std::optional<QString>& error) {
        if (error)
            Log(QStringLiteral("[Relay] 回执发送失败: ") + *error);
    });
}

// Runs on the main thread up to the encoded envelope, then hands over to the relay thread. The
// inner timestamp is therefore the time of the answer, while the wrapper's is taken later, when
// sendWrapped runs.
void CloudRelayClient::sendDeliveryAck(const QString& messageId, bool delivered, const QString& forDeviceId)
{
    if (messageId.isEmpty())
        return;
    quint64 taskId;
    QString target;
    {
        // Task and phone are picked under one lock, so the target is the phone matched on that
        // very connection.
        QMutexLocker lock(&m_lock);
        if (!m_shouldRun || m_task == 0 || m_match.matchedDeviceId().isEmpty())
            return;
        // Another phone's answer is not this phone's business.
        if (!forDeviceId.isEmpty() && forDeviceId != m_match.matchedDeviceId())
            return;
        taskId = m_task;
        target = m_match.matchedDeviceId();
    }
    const QByteArray inner = MessageEnvelope::encode(
        QStringLiteral("delivery_ack"), MessageEnvelope::deliveryAckData(messageId, delivered), m_clock.wallMs());
    // If the connection ends before this work runs, send no longer finds the task, and the
    // acknowledgement is logged as failed rather than sent on the next connection.
    onWorker([this, inner, target, taskId] { sendWrapped(inner, target, taskId); });
}
