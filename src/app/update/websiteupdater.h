#pragma once

#include "app/model/updatercontrol.h"
#include "app/update/updatecheckresult.h"

#include <QObject>

#include <functional>
#include <memory>

class AppConfig;
class Clock;
class ClockTimer;
class PackageUpdates;
class UpdateFeedFetcher;

// Looks for a newer version: by hand, and once a day at most when automatic checks are on. A packaged install asks
// the system's package manager; any other build reads the update feed, if the user has set its address.
// Dormant until the first-run setup has been reviewed; never checks while the user is typing or in the setup; the
// very first automatic check waits until a phone has connected or a day has passed, so that it never gets in the
// way of the first pairing. Nothing is downloaded or installed here. Main thread only.
class WebsiteUpdater : public QObject, public UpdaterControl {
    Q_OBJECT
    Q_PROPERTY(bool canCheck READ canCheck NOTIFY canCheckChanged)
    Q_PROPERTY(bool automaticChecks READ automaticChecks WRITE setAutomaticChecks NOTIFY automaticChecksChanged)
public:
    static constexpr qint64 automaticIntervalMs = 24LL * 60 * 60 * 1000;
    // How soon an automatic check that found the user busy is tried again.
    static constexpr qint64 busyRetryMs = 60 * 1000;

    WebsiteUpdater(AppConfig& config, Clock& clock, QString currentVersion, QObject* parent = nullptr);
    ~WebsiteUpdater() override;

    static QString busyRefusalText();
    static QString noSourceText();

    void setInputIsBusy(std::function<bool()> predicate);
    UpdateFeedFetcher& fetcher() { return *m_fetcher; }
    // Tessory runs from a package: the package manager answers instead of the feed.
    void setPackageUpdates(std::unique_ptr<PackageUpdates> packageUpdates);
    bool asksPackageManager() const { return m_package != nullptr; }

    void start() override;
    bool isStarted() const { return m_started; }
    // A check may be started now: the updater runs and no check is under way.
    bool canCheck() const { return m_canCheck; }
    // A check the user asked for; its result is always reported. Before the setup was reviewed, nothing happens.
    void checkNow();

    bool automaticChecks() const;
    void setAutomaticChecks(bool enabled) override;
    void phoneConnected() override;

Q_SIGNALS:
    void canCheckChanged(bool canCheck);
    void automaticChecksChanged(bool enabled);
    void checkFinished(const UpdateCheckResult& result);

private:
    bool hasSource() const;
    void runCheck(bool userInitiated);
    void fetchFeed(bool userInitiated);
    void askPackageManager(bool userInitiated);
    void completeCheck(UpdateCheckResult result);
    void scheduleAutomatic();
    void automaticTick();
    void updateCanCheck();

    AppConfig& m_config;
    Clock& m_clock;
    QString m_currentVersion;
    std::function<bool()> m_inputIsBusy;
    std::unique_ptr<UpdateFeedFetcher> m_fetcher;
    std::unique_ptr<PackageUpdates> m_package;
    std::unique_ptr<ClockTimer> m_automaticTimer;
    bool m_started = false;
    bool m_checking = false;
    bool m_canCheck = false;
    bool m_phoneConnected = false;
};
