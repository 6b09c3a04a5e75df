/*
 * Keeps settings in two stores behind one mutex: m_model, mirrored in config.json, and m_defaults,
 * which holds the update preferences, the relay address and the device identifier. Changes to the
 * model pass through update(), which alters it under the lock and then saves a copy with the lock
 * released; the defaults are read and set directly under the lock. The mutex is not recursive, so
 * code that holds it must not call a method that takes it.
 */
#include "config/appconfig.h"

#include "config/paths.h"
#include "config/privatefiles.h"
#include "config/relaydesktopkey.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QUuid>

#include <cstdio>

namespace {

// Names under which values are already stored: renaming one makes the existing value unreachable,
// and for the identifier a new one would be created.
const QString deviceIdKey = QStringLiteral("stableRelayPCDeviceId");
const QString productionRelayKey = QStringLiteral("productionRelayURL");
const QString updateFeedKey = QStringLiteral("updateFeedURL");
const QString automaticUpdatesKey = QStringLiteral("automaticallyCheckForUpdates");
const QString lastUpdateCheckKey = QStringLiteral("lastUpdateCheckTime");
const QString firstUpdateCheckKey = QStringLiteral("firstAutomaticUpdateCheckTime");

// These two lines go to the system log only, never to the diagnostics log.
void systemLog(const QString& line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
}

} // namespace

AppConfig& AppConfig::shared()
{
    // A function-local static is initialised once even when several threads arrive together. The
    // object is not deleted, so the returned reference stays valid until the process ends.
    static AppConfig* instance = [] {
        auto* config
            = new AppConfig(Paths::configDirectory() + QStringLiteral("/config.json"), Paths::userDefaultsFile());
        // The first caller may be on a worker thread, to which the new object would then belong.
        // The move works here because it is made from that same thread.
        if (QCoreApplication* app = QCoreApplication::instance(); app && config->thread() != app->thread())
            config->moveToThread(app->thread());
        return config;
    }();
    return *instance;
}

// The relay key's path is derived from the defaults file, not from config.json: with defaults in
// /a/b/x.json it is /a/b/relay-desktop-key.
AppConfig::AppConfig(const QString& configurationFilePath, const QString& userDefaultsFilePath, QObject* parent)
    : QObject(parent)
    , m_configurationPath(configurationFilePath)
    , m_defaults(userDefaultsFilePath)
    , m_relayDesktopKeyPath(QFileInfo(userDefaultsFilePath).absoluteDir().filePath(QStringLiteral("relay-desktop-key")))
{
    // A directory that cannot be made shows up as a failed read or write below.
    PrivateFiles::makeDirectory(QFileInfo(m_configurationPath).absolutePath());
    load();
}

void AppConfig::load()
{
    QFile file(m_configurationPath);
    // No file is the normal first run: m_model keeps the DiskModel defaults, and the file appears
    // with the first change.
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        systemLog(QStringLiteral("[AppConfig] 读取失败: ") + file.errorString());
        return;
    }
    QString error;
    // No list for ignored members is passed, so one of the wrong type falls back to its default
    // without a log line.
    const std::optional<DiskModel> decoded = DiskModel::decode(file.readAll(), &error);
    if (!decoded) {
        systemLog(QStringLiteral("[AppConfig] 读取失败: ") + error);
        return;
    }
    QMutexLocker lock(&m_lock);
    m_model = *decoded;
}

// Writes the whole model, so a change whose write failed remains in memory and goes out with the
// next successful save.
void AppConfig::save()
{
    const DiskModel copy = snapshot();
    QString error;
    if (!PrivateFiles::writeFile(m_configurationPath, copy.encode(), &error))
        systemLog(QStringLiteral("[AppConfig] 写入失败: ") + error);
}

void AppConfig::update(const std::function<void(DiskModel&)>& change)
{
    {
        // The inner scope ends the lock before save(), whose snapshot() takes it again and would
        // otherwise deadlock. For the same reason the change function must not call back into
        // AppConfig.
        QMutexLocker lock(&m_lock);
        change(m_model);
    }
    save();
}

DiskModel AppConfig::snapshot() const
{
    QMutexLocker lock(&m_lock);
    return m_model;
}

ServerMode AppConfig::serverMode() const
{
    return snapshot().serverMode;
}
void AppConfig::setServerMode(ServerMode mode)
{
    update([mode](DiskModel& m) { m.serverMode = mode; });
}

bool AppConfig::autoStart() const
{
    return snapshot().autoStart;
}
void AppConfig::setAutoStart(bool value)
{
    update([value](DiskModel& m) { m.autoStart = value; });
}

// Sets both fields in one update, hence one write. WebsiteUpdater::start() does nothing until this
// flag is set, and no setter here clears it.
void AppConfig::setAutoStartReviewed(bool autoStart)
{
    update([autoStart](DiskModel& m) {
        m.autoStart = autoStart;
        m.hasReviewedLoginStartup = true;
    });
}

bool AppConfig::hasReviewedLoginStartup() const
{
    return snapshot().hasReviewedLoginStartup;
}

// Depends on how the file was read: no file gives false, a file without the member gives true, and
// a null there counts as a wrong type and gives false.
bool AppConfig::cloudEnabled() const
{
    QMutexLocker lock(&m_lock);
    return m_model.cloudEnabled;
}
void AppConfig::setCloudEnabled(bool value)
{
    update([value](DiskModel& m) { m.cloudEnabled = value; });
}

// No list and an empty list are distinct: the first is left out of the file, the second is written
// as [].
std::optional<QStringList> AppConfig::selectedIPs() const
{
    return snapshot().selectedIPs;
}
void AppConfig::setSelectedIPs(const std::optional<QStringList>& ips)
{
    update([&ips](DiskModel& m) { m.selectedIPs = ips; });
}

bool AppConfig::didAcknowledgeTrayReminder() const
{
    return snapshot().didAcknowledgeTrayReminder;
}
void AppConfig::setDidAcknowledgeTrayReminder(bool value)
{
    update([value](DiskModel& m) { m.didAcknowledgeTrayReminder = value; });
    // Emitted after the lock is released, so a slot may read the settings. It also fires when the
    // value is the same as before.
    Q_EMIT trayReminderPreferenceDidChange();
}

bool AppConfig::typeKeys() const
{
    return snapshot().typeKeys.value_or(false);
}
void AppConfig::setTypeKeys(bool value)
{
    update([value](DiskModel& m) { m.typeKeys = value; });
}

bool AppConfig::requirePhoneApproval() const
{
    return snapshot().requirePhoneApproval.value_or(true);
}
void AppConfig::setRequirePhoneApproval(bool value)
{
    update([value](DiskModel& m) { m.requirePhoneApproval = value; });
}

std::optional<QString> AppConfig::customServerURL() const
{
    return snapshot().customServerURL;
}
void AppConfig::setCustomServerURL(const std::optional<QString>& url)
{
    // An empty address is stored as none, which drops the member from the file.
    update([&url](DiskModel& m) { m.customServerURL = url && !url->isEmpty() ? url : std::nullopt; });
}

QString AppConfig::serverURL() const
{
    QMutexLocker lock(&m_lock);
    // Emptiness is tested again because an empty string can still come in from config.json, past
    // the setter.
    if (m_model.customServerURL && !m_model.customServerURL->isEmpty())
        return *m_model.customServerURL;
    if (m_model.serverMode == ServerMode::Local)
        return QStringLiteral("ws://127.0.0.1:3000");
    return productionRelayURLLocked();
}

QString AppConfig::productionRelayURL() const
{
    QMutexLocker lock(&m_lock);
    return productionRelayURLLocked();
}

// The caller must hold m_lock; serverURL() already does, and calling productionRelayURL() from
// there would deadlock.
QString AppConfig::productionRelayURLLocked() const
{
    const QString production = m_defaults.stringForKey(productionRelayKey);
    return production.isEmpty() ? defaultProductionRelayURL : production;
}

QString AppConfig::updateFeedURL() const
{
    QMutexLocker lock(&m_lock);
    // Trimming makes a setting of blanks alone count as empty, which WebsiteUpdater takes as
    // having no feed.
    return m_defaults.stringForKey(updateFeedKey).trimmed();
}

bool AppConfig::automaticUpdateChecks() const
{
    QMutexLocker lock(&m_lock);
    return m_defaults.valueForKey(automaticUpdatesKey).toBool(true);
}

void AppConfig::setAutomaticUpdateChecks(bool enabled)
{
    QMutexLocker lock(&m_lock);
    m_defaults.setValue(automaticUpdatesKey, enabled);
}

qint64 AppConfig::lastUpdateCheckMs() const
{
    QMutexLocker lock(&m_lock);
    return qint64(m_defaults.valueForKey(lastUpdateCheckKey).toDouble(0));
}

void AppConfig::setLastUpdateCheckMs(qint64 ms)
{
    QMutexLocker lock(&m_lock);
    // A double holds whole numbers exactly up to 2^53, about 9.0e15; wall-clock milliseconds are
    // near 1.7e12, so nothing is rounded.
    m_defaults.setValue(lastUpdateCheckKey, double(ms));
}

qint64 AppConfig::firstUpdateCheckDueMs() const
{
    QMutexLocker lock(&m_lock);
    return qint64(m_defaults.valueForKey(firstUpdateCheckKey).toDouble(0));
}

void AppConfig::setFirstUpdateCheckDueMs(qint64 ms)
{
    QMutexLocker lock(&m_lock);
    m_defaults.setValue(firstUpdateCheckKey, double(ms));
}

QString AppConfig::stableRelayDeviceId()
{
    // Held across the read and the creation so that concurrent first calls agree.
    QMutexLocker lock(&m_lock);
    const QString stored = m_defaults.stringForKey(deviceIdKey);
    if (!stored.isEmpty())
        return stored;
    // Gives the prefix plus 36 upper-case characters, 43 in total. A stored identifier is returned
    // as it is, so changing this format affects new ones only.
    const QString created = QStringLiteral("pc_mac_") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    m_defaults.setString(deviceIdKey, created);
    return created;
}

QString AppConfig::relayDesktopKey()
{
    QMutexLocker lock(&m_lock);
    // Read from disk once and then kept in memory; an empty result is not treated as cached, so
    // the next call tries again. The lock is held during the file access, which makes other
    // callers wait but keeps two threads from creating keys side by side.
    if (m_relayDesktopKey.isEmpty())
        m_relayDesktopKey = RelayDesktopKey::loadOrCreate(m_relayDesktopKeyPath);
    return m_relayDesktopKey;
}
