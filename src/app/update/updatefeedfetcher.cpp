/*
 * Downloads one feed at a time, with bounds on time, size and redirects, and hands the parsed feed
 * or an error text to the completion. Success, refusal, timeout and network failure all go through
 * finish, which clears the request before it reports. A null m_reply means that no request is
 * running, and the methods use it to notice that finish has already run.
 */
#include "app/update/updatefeedfetcher.h"

#include "platform/clock.h"
#include "tessoryversion.h"

#include <QNetworkReply>
#include <QNetworkRequest>

namespace {

// Qt's own error strings carry the whole address; the reason alone is what the user and the log need.
QString networkErrorText(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
        return QStringLiteral("服务器拒绝连接。");
    case QNetworkReply::RemoteHostClosedError:
        return QStringLiteral("服务器提前关闭了连接。");
    case QNetworkReply::HostNotFoundError:
        return QStringLiteral("找不到更新服务器。");
    case QNetworkReply::SslHandshakeFailedError:
        return QStringLiteral("无法建立安全连接（证书无效）。");
    case QNetworkReply::TooManyRedirectsError:
        return QStringLiteral("重定向次数过多。");
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        return QStringLiteral("网络暂时不可用。");
    default:
        return QStringLiteral("网络错误 %1。").arg(int(error));
    }
}

} // namespace

UpdateFeedFetcher::UpdateFeedFetcher(Clock& clock, QObject* parent)
    : QObject(parent)
    , m_clock(clock)
    , m_deadline(clock.createTimer(this, [this] { finish(QStringLiteral("检查更新超时，请稍后再试。")); }))
{
}

UpdateFeedFetcher::~UpdateFeedFetcher()
{
    // The completion is not called when the fetcher is destroyed mid-request.
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
    }
}

void UpdateFeedFetcher::fetch(const QUrl& url, Completion completion)
{
    // A new fetch replaces a running one, whose completion is dropped uncalled. Disconnect before
    // abort, because abort emits finished at once and would re-enter onFinished.
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
        m_reply = nullptr;
    }
    m_completion = std::move(completion);
    m_body.clear();
    // A refused address calls the completion before fetch returns, so callers must be ready for
    // that.
    if (UpdateFeed::hasUserInfo(url)) {
        finish(QStringLiteral("更新地址不能含有用户名或密码。"));
        return;
    }
    if (!UpdateFeed::isAllowedAddress(url)) {
        finish(QStringLiteral("更新地址必须是 HTTPS 地址。"));
        return;
    }
    QNetworkRequest request(url);
    // Under this policy Qt waits at each redirect until redirectAllowed is emitted, so every hop
    // passes the same address rule as the first URL.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setMaximumRedirectsAllowed(maxRedirects);
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Tessory/" TESSORY_VERSION));
    m_reply = m_network.get(request);
    // Qt buffers what the server sends (decompressed) until it is read; bound that too.
    m_reply->setReadBufferSize(m_maxBodyBytes + 1);
    connect(m_reply, &QNetworkReply::redirected, this, [this](const QUrl& target) {
        if (UpdateFeed::isAllowedAddress(target))
            Q_EMIT m_reply->redirectAllowed();
        else
            finish(QStringLiteral("更新地址被重定向到了不安全的地址。"));
    });
    connect(m_reply, &QNetworkReply::readyRead, this, &UpdateFeedFetcher::onReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &UpdateFeedFetcher::onFinished);
    m_deadline->start(m_timeoutMs);
}

void UpdateFeedFetcher::onReadyRead()
{
    // Read no more than one byte past the cap, so a hostile server cannot make us hold more.
    m_body += m_reply->read(m_maxBodyBytes + 1 - m_body.size());
    // The extra byte tells a body of exactly the cap, which is accepted, from a longer one.
    if (m_body.size() > m_maxBodyBytes)
        finish(QStringLiteral("更新信息过大，已停止读取。"));
}

void UpdateFeedFetcher::onFinished()
{
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Tested before the network error, because Qt reports a 404 as an error too and the HTTP
    // status says more. Zero means no HTTP response arrived.
    if (status != 0 && status != 200) {
        finish(QStringLiteral("更新服务器返回 HTTP %1。").arg(status));
        return;
    }
    if (m_reply->error() != QNetworkReply::NoError) {
        finish(QStringLiteral("无法获取更新信息：") + networkErrorText(m_reply->error()));
        return;
    }
    // Collects what is still buffered. This can exceed the cap and call finish, which leaves
    // m_reply null; going on would then parse an emptied body.
    onReadyRead();
    if (!m_reply)
        return;
    QString error;
    const std::optional<UpdateFeed> feed = UpdateFeed::parse(m_body, &error);
    if (feed)
        finish(*feed);
    else
        finish(error);
}

void UpdateFeedFetcher::finish(const Outcome& outcome)
{
    m_deadline->stop();
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
        m_reply = nullptr;
    }
    m_body.clear();
    // Taken out of the member before the call, so it runs at most once and may itself start a new
    // fetch without its new completion being overwritten.
    if (Completion completion = std::exchange(m_completion, nullptr))
        completion(outcome);
}
