/*
 * Sends one portal call and waits for its outcome, which arrives as a separate Response signal on
 * a request object and not in the method reply. send() subscribes to the predicted path, makes the
 * call, moves the subscription if the reply names another path, and resumes once onResponse() has
 * stored the result. The token is drawn once per object, so each object serves one request.
 */
#include "platform/portal/portalrequest.h"

#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QRandomGenerator>
#include <qcoro/qcorosignal.h>

namespace {

const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");

QString newToken()
{
    // The counter keeps tokens apart within this process, the random part between processes.
    static quint64 counter = 0;
    return QStringLiteral("tessory_%1_%2").arg(++counter).arg(QRandomGenerator::global()->generate());
}

} // namespace

PortalRequest::PortalRequest(QDBusConnection bus, QString service, QObject* parent)
    : QObject(parent)
    , m_bus(std::move(bus))
    , m_service(std::move(service))
    , m_token(newToken())
{
}

PortalRequest::~PortalRequest()
{
    stopListening();
}

QString PortalRequest::requestPath(const QString& uniqueName, const QString& token)
{
    // A unique name of ":1.42" becomes "1_42" in the path.
    QString sender = uniqueName;
    sender.remove(u':');
    sender.replace(u'.', u'_');
    return QStringLiteral("/org/freedesktop/portal/desktop/request/") + sender + u'/' + token;
}

bool PortalRequest::listen(const QString& path)
{
    // At most one subscription exists at a time; m_path remembers it, and an empty m_path means
    // there is none.
    stopListening();
    m_path = path;
    return m_bus.connect(
        m_service, path, requestInterface, QStringLiteral("Response"), this, SLOT(onResponse(uint, QVariantMap)));
}

void PortalRequest::stopListening()
{
    if (m_path.isEmpty())
        return;
    m_bus.disconnect(
        m_service, m_path, requestInterface, QStringLiteral("Response"), this, SLOT(onResponse(uint, QVariantMap)));
    m_path.clear();
}

void PortalRequest::onResponse(uint code, const QVariantMap& results)
{
    // Only the first answer counts; a later one must not overwrite the stored result or emit
    // answered() again.
    if (m_answered)
        return;
    m_answered = true;
    m_response.code = code;
    m_response.results = results;
    stopListening();
    Q_EMIT answered();
}

QCoro::Task<PortalRequest::Response> PortalRequest::send(QDBusMessage call)
{
    // Subscribing comes before the call, since an answer sent right away would otherwise be
    // missed.
    if (!listen(requestPath(m_bus.baseService(), m_token))) {
        co_return Response { Other, {}, QStringLiteral("cannot subscribe to the portal's answer") };
    }
    QDBusPendingCallWatcher watcher(m_bus.asyncCall(call));
    // A watcher that has already finished may not signal again, so waiting on it could hang.
    if (!watcher.isFinished())
        co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished);
    const QDBusPendingReply<QDBusObjectPath> reply = watcher;
    if (reply.isError()) {
        stopListening();
        co_return Response { Other, {}, reply.error().name() };
    }
    // Portals older than the path rule answer on a path of their own choosing.
    const QString handle = reply.value().path();
    // onResponse() clears m_path, so after an early answer the paths would differ; testing
    // m_answered first avoids a pointless new subscription.
    if (!m_answered && handle != m_path)
        listen(handle);
    // The answer may have come in while the reply was awaited, and its signal would not be
    // repeated.
    if (!m_answered)
        co_await qCoro(this, &PortalRequest::answered);
    co_return m_response;
}
