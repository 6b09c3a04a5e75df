/*
 * Decides when to look for a newer version, puts the question to one of two sources and reports
 * the outcome through checkFinished. Manual and automatic checks meet in runCheck, which asks the
 * package manager if there is one and the feed otherwise; both answers come back through
 * completeCheck, which records the time, re-arms the timer and emits the result. A check begins
 * only with m_started set and m_checking clear, so two never overlap. Code that changes a
 * condition of the schedule has to call scheduleAutomatic afterwards, or the timer keeps its old
 * state.
 */
#include "app/update/websiteupdater.h"

#include "app/update/updatefeedfetcher.h"
#include "config/appconfig.h"
#include "diagnostics/log.h"
#include "platform/clock.h"
#include "platform/packageupdates.h"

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

// Defined here because the header only forward-declares the types held by the unique_ptr members,
// and deleting them needs the full types.
WebsiteUpdater::~WebsiteUpdater() = default;

QString WebsiteUpdater::busyRefusalText()
{
    return QStringLiteral("正在输入或设置，请完成后再检查更新。");
}

// The key named in this text must stay the one AppConfig::updateFeedURL() reads, or a user who
// follows the advice changes nothing.
QString WebsiteUpdater::noSourceText()
{
    return QStringLiteral("这个 Tessory 不是从软件包安装的，也没有设置更新地址（defaults.json 中的 updateFeedURL）。");
}

void WebsiteUpdater::setInputIsBusy(std::function<bool()> predicate)
{
    // An empty predicate is replaced, since calling an empty std::function throws and both check
    // paths call this one untested.
    m_inputIsBusy = predicate ? std::move(predicate) : [] { return false; };
}

void WebsiteUpdater::setPackageUpdates(std::unique_ptr<PackageUpdates> packageUpdates)
{
    m_package = std::move(packageUpdates);
    // Matters when the package manager arrives after start(): an updater that had no source until
    // now gets its timer here. Before start() this just stops the timer.
    scheduleAutomatic();
}

void WebsiteUpdater::start()
{
    // Leaving m_started false before the review keeps the way open for a later call to succeed.
    if (m_started || !m_config.hasReviewedLoginStartup())
        return;
    m_started = true;
    if (m_package)
        Log(QStringLiteral("[Update] 从软件包运行，由软件包管理器检查更新"));
    else if (!hasSource())
        Log(QStringLiteral("[Update] 未设置更新地址，不检查更新"));
    updateCanCheck();
    scheduleAutomatic();
}

void WebsiteUpdater::checkNow()
{
    // Picks up a setup that was reviewed after an earlier start() returned without effect.
    start();
    if (!m_started || m_checking)
        return;
    UpdateCheckResult refused;
    refused.currentVersion = m_currentVersion;
    refused.userInitiated = true;
    // Refusals are emitted during this call and leave the last-check time and the timer alone, so
    // they do not postpone the next automatic check.
    if (m_inputIsBusy()) {
        Log(QStringLiteral("[Update] 正在输入或设置，本次检查更新已拒绝"));
        refused.error = busyRefusalText();
        refused.errorCode = UpdateCheckResult::refusedWhileBusy;
        Q_EMIT checkFinished(refused);
        return;
    }
    if (!hasSource()) {
        refused.error = noSourceText();
        refused.errorCode = UpdateCheckResult::noUpdateSource;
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
    // Has to be read before the setter runs; afterwards the comparison would find no difference.
    const bool changed = enabled != automaticChecks();
    m_config.setAutomaticUpdateChecks(enabled);
    if (changed)
        Q_EMIT automaticChecksChanged(enabled);
    scheduleAutomatic();
}

void WebsiteUpdater::phoneConnected()
{
    if (m_phoneConnected)
        return;
    m_phoneConnected = true;
    // Once a check has been recorded, a phone no longer affects the schedule; before that, it cuts
    // the wait of up to a day to nothing.
    if (m_config.lastUpdateCheckMs() == 0)
        scheduleAutomatic();
}

bool WebsiteUpdater::hasSource() const
{
    return m_package || !m_config.updateFeedURL().isEmpty();
}

void WebsiteUpdater::runCheck(bool userInitiated)
{
    // Set before canCheckChanged goes out, so a slot that calls checkNow() in response finds a
    // check under way and returns.
    m_checking = true;
    m_automaticTimer->stop();
    updateCanCheck();
    if (m_package)
        askPackageManager(userInitiated);
    else
        fetchFeed(userInitiated);
}

void WebsiteUpdater::fetchFeed(bool userInitiated)
{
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
            // A current version that cannot be parsed counts as older than the feed's. Otherwise
            // only a strictly higher one is news: with 1.5.0 running, a feed at 1.5.0 or 1.4.0
            // gives UpToDate.
            const bool newer = !current || *current < feed.parsedVersion;
            result.kind = newer ? UpdateCheckResult::Kind::UpdateAvailable : UpdateCheckResult::Kind::UpToDate;
            Log((newer ? QStringLiteral("[Update] 发现新版本 ") : QStringLiteral("[Update] 已是最新版本 · 最新 "))
                + feed.version + QStringLiteral(" · 当前 ") + self->m_currentVersion);
        }
        self->completeCheck(result);
    });
}

// Unlike fetchFeed, compares no versions itself: a newerVersion in the answer means an update, its
// absence means up to date.
void WebsiteUpdater::askPackageManager(bool userInitiated)
{
    Log(userInitiated ? QStringLiteral("[Update] 正在向软件包管理器询问更新")
                      : QStringLiteral("[Update] 正在自动向软件包管理器询问更新"));
    QPointer<WebsiteUpdater> self(this);
    m_package->check(userInitiated, [self, userInitiated](const PackageUpdates::Outcome& outcome) {
        if (!self)
            return;
        UpdateCheckResult result;
        result.source = UpdateCheckResult::Source::PackageManager;
        result.currentVersion = self->m_currentVersion;
        result.userInitiated = userInitiated;
        if (const QString* error = std::get_if<QString>(&outcome)) {
            result.error = *error;
            Log(QStringLiteral("[Update] 检查更新失败：") + *error);
        } else if (const auto& newer = std::get<PackageUpdates::Answer>(outcome).newerVersion) {
            result.kind = UpdateCheckResult::Kind::UpdateAvailable;
            result.packageVersion = *newer;
            Log(QStringLiteral("[Update] 软件包管理器提供新版本 ") + *newer + QStringLiteral(" · 当前 ")
                + self->m_currentVersion);
        } else {
            result.kind = UpdateCheckResult::Kind::UpToDate;
            Log(QStringLiteral("[Update] 软件包已是最新版本 · 当前 ") + self->m_currentVersion);
        }
        self->completeCheck(result);
    });
}

void WebsiteUpdater::completeCheck(UpdateCheckResult result)
{
    // Failures count as a look too, so an unreachable source is not asked again before tomorrow.
    m_config.setLastUpdateCheckMs(m_clock.wallMs());
    // Must come before scheduleAutomatic, which only stops the timer while m_checking is set, and
    // after the time is stored, which the new delay is computed from. The signal goes last so that
    // its slots may start another check.
    m_checking = false;
    updateCanCheck();
    scheduleAutomatic();
    Q_EMIT checkFinished(result);
}

void WebsiteUpdater::scheduleAutomatic()
{
    if (!m_started || m_checking || !automaticChecks() || !hasSource()) {
        m_automaticTimer->stop();
        return;
    }
    const qint64 last = m_config.lastUpdateCheckMs();
    const qint64 now = m_clock.wallMs();
    if (last == 0) {
        if (m_phoneConnected) {
            // Goes through the timer rather than straight to runCheck, so that automaticTick still
            // tests whether the user is busy.
            m_automaticTimer->start(0);
            return;
        }
        qint64 due = m_config.firstUpdateCheckDueMs();
        // Not set yet, or set further ahead than a day (the clock was set back): a day from now.
        if (due <= 0 || due - now > automaticIntervalMs) {
            // Stored so that restarts do not begin the wait anew: if it is set at hour 0 and the
            // program starts again at hour 8, 16 hours remain. A due time already past gives a
            // delay of 0.
            due = now + automaticIntervalMs;
            m_config.setFirstUpdateCheckDueMs(due);
        }
        m_automaticTimer->start(qMax<qint64>(0, due - now));
        return;
    }
    // A last look in the future (the clock was set back) counts as just now.
    const qint64 since = last > now ? 0 : now - last;
    // A check 10 hours ago leaves 14 hours to wait; one 30 hours ago would give minus 6, which is
    // raised to 0.
    m_automaticTimer->start(qMax<qint64>(0, automaticIntervalMs - since));
}

void WebsiteUpdater::automaticTick()
{
    // Tested again because the settings may have changed since the timer was armed.
    if (!m_started || m_checking || !automaticChecks() || !hasSource())
        return;
    if (m_inputIsBusy()) {
        // Postpones without recording a time or emitting a result, so the check stays due.
        m_automaticTimer->start(busyRetryMs);
        return;
    }
    runCheck(false);
}

void WebsiteUpdater::updateCanCheck()
{
    // Emits on a real change only, which lets callers invoke this after touching either flag.
    const bool value = m_started && !m_checking;
    if (value == m_canCheck)
        return;
    m_canCheck = value;
    Q_EMIT canCheckChanged(value);
}
