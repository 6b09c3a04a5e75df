#include "app/update/websiteupdater.h"

#include "app/update/updatefeedfetcher.h"
#include "config/appconfig.h"
#include "diagnostics/log.h"
#include "platform/clock.h"

#include <QPointer>

WebsiteUpdater::WebsiteUpdater(AppConfig& config, Clock& clock, QString currentVersion, QObject* parent)
    : QObject(parent)
    , m_config(config)
    , m_clock(clock)
    , m_currentVersion(std::move(currentVersion))
    , m_inputIsBusy([] { return false; })
    , m_fetcher(std::make_unique<UpdateFeedFetcher>(clock))
    , m_automaticTimer(clock.createTimer(this, [this] { automaticTick(); }))
{
}

WebsiteUpdater::~WebsiteUpdater() = default;

QString WebsiteUpdater::busyRefusalText()
{
    return QStringLiteral("正在输入或设置，请完成后再检查更新。");
}

void WebsiteUpdater::setInputIsBusy(std::function<bool()> predicate)
{
    m_inputIsBusy = predicate ? std::move(predicate) : [] { return false; };
}

void WebsiteUpdater::start()
{
    if (m_started || !m_config.hasReviewedLoginStartup())
        return;
    m_started = true;
    updateCanCheck();
    scheduleAutomatic();
}

void WebsiteUpdater::checkNow()
{
    start();
    if (!m_started || m_checking)
        return;
    if (m_inputIsBusy()) {
        Log(QStringLiteral("[Update] 正在输入或设置，本次检查更新已拒绝"));
        UpdateCheckResult refused;
        refused.currentVersion = m_currentVersion;
        refused.error = busyRefusalText();
        refused.errorCode = UpdateCheckResult::refusedWhileBusy;
        refused.userInitiated = true;
        Q_EMIT checkFinished(refused);
        return;
    }
    runCheck(true);
}

bool WebsiteUpdater::automaticChecks() const
{
    return m_config.automaticUpdateChecks();
}

void WebsiteUpdater::setAutomaticChecks(bool enabled)
{
    const bool changed = enabled != automaticChecks();
    m_config.setAutomaticUpdateChecks(enabled);
    if (changed)
        Q_EMIT automaticChecksChanged(enabled);
    scheduleAutomatic();
}

void WebsiteUpdater::runCheck(bool userInitiated)
{
    m_checking = true;
    m_automaticTimer->stop();
    updateCanCheck();
    Log(userInitiated ? QStringLiteral("[Update] 正在检查更新") : QStringLiteral("[Update] 正在自动检查更新"));
    QPointer<WebsiteUpdater> self(this);
    m_fetcher->fetch(QUrl(m_config.updateFeedURL()), [self, userInitiated](const UpdateFeedFetcher::Outcome& outcome) {
        if (!self)
            return;
        UpdateCheckResult result;
        result.currentVersion = self->m_currentVersion;
        result.userInitiated = userInitiated;
        if (const QString* error = std::get_if<QString>(&outcome)) {
            result.error = *error;
            Log(QStringLiteral("[Update] 检查更新失败：") + *error);
        } else {
            const UpdateFeed& feed = std::get<UpdateFeed>(outcome);
            const std::optional<SemanticVersion> current = SemanticVersion::parse(self->m_currentVersion);
            result.feed = feed;
            const bool newer = !current || *current < feed.parsedVersion;
            result.kind = newer ? UpdateCheckResult::Kind::UpdateAvailable : UpdateCheckResult::Kind::UpToDate;
            Log((newer ? QStringLiteral("[Update] 发现新版本 ") : QStringLiteral("[Update] 已是最新版本 · 最新 "))
                + feed.version + QStringLiteral(" · 当前 ") + self->m_currentVersion);
        }
        // Failures count as a look too, so an unreachable feed is not asked again before tomorrow.
        self->m_config.setLastUpdateCheckMs(self->m_clock.wallMs());
        self->m_checking = false;
        self->updateCanCheck();
        self->scheduleAutomatic();
        Q_EMIT self->checkFinished(result);
    });
}

void WebsiteUpdater::scheduleAutomatic()
{
    if (!m_started || m_checking || !automaticChecks()) {
        m_automaticTimer->stop();
        return;
    }
    const qint64 last = m_config.lastUpdateCheckMs();
    const qint64 now = m_clock.wallMs();
    // A last look in the future (the clock was set back) counts as just now.
    const qint64 since = last > now ? 0 : now - last;
    m_automaticTimer->start(last == 0 ? 0 : qMax<qint64>(0, automaticIntervalMs - since));
}

void WebsiteUpdater::automaticTick()
{
    if (!m_started || m_checking || !automaticChecks())
        return;
    if (m_inputIsBusy()) {
        m_automaticTimer->start(busyRetryMs);
        return;
    }
    runCheck(false);
}

void WebsiteUpdater::updateCanCheck()
{
    const bool value = m_started && !m_checking;
    if (value == m_canCheck)
        return;
    m_canCheck = value;
    Q_EMIT canCheckChanged(value);
}
