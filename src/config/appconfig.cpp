#include "config/appconfig.h"

#include "config/paths.h"
#include "config/privatefiles.h"
#include "config/settingsfile.h"
#include "config/systemlog.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUuid>

namespace {

const QString deviceIdKey = QStringLiteral("stableRelayPCDeviceId");
const QString productionRelayKey = QStringLiteral("productionRelayURL");
const QString updateFeedKey = QStringLiteral("updateFeedURL");
const QString automaticUpdatesKey = QStringLiteral("automaticallyCheckForUpdates");
const QString lastUpdateCheckKey = QStringLiteral("lastUpdateCheckTime");
const QString firstUpdateCheckKey = QStringLiteral("firstAutomaticUpdateCheckTime");

} // namespace

AppConfig& AppConfig::shared()
{
    static AppConfig* instance = [] {
        auto* config
            = new AppConfig(Paths::configDirectory() + QStringLiteral("/config.json"), Paths::userDefaultsFile());
        if (QCoreApplication* app = QCoreApplication::instance(); app && config->thread() != app->thread())
            config->moveToThread(app->thread());
        return config;
    }();
    return *instance;
}

AppConfig::AppConfig(const QString& configurationFilePath, const QString& userDefaultsFilePath, QObject* parent)
    : QObject(parent)
    , m_configurationPath(configurationFilePath)
    , m_defaults(userDefaultsFilePath)
{
    // A directory that cannot be made shows up as a failed read or write below.
    PrivateFiles::makeDirectory(QFileInfo(m_configurationPath).absolutePath());
    load();
}

void AppConfig::load()
{
    const SettingsFile::Contents contents = SettingsFile::read(m_configurationPath);
    if (contents.status == SettingsFile::Contents::Status::Missing)
        return;
    QString error;
    QStringList ignored;
    std::optional<DiskModel> decoded;
    if (contents.status == SettingsFile::Contents::Status::Read) {
        decoded = DiskModel::decode(contents.bytes, &error, &ignored);
        if (!decoded)
            m_fileProblem = QStringLiteral("不是 JSON 对象");
    } else {
        error = m_fileProblem = contents.problem;
    }
    if (!decoded) {
        configSystemLog(QStringLiteral("[AppConfig] 读取失败: ") + m_configurationPath + QStringLiteral(" · ") + error);
        // The defaults hold for this run; the file stays until the first change, which keeps it beside the new one.
        m_keepAsideBeforeSave = true;
        return;
    }
    for (const QString& member : ignored)
        configSystemLog(QStringLiteral("[AppConfig] 已忽略 ") + member + QStringLiteral("，此项使用默认值"));
    QMutexLocker lock(&m_lock);
    m_model = *decoded;
}

void AppConfig::save()
{
    // One save at a time, so that the file found unreadable at start is moved aside before anything replaces it,
    // and the later change is the one written last.
    QMutexLocker saving(&m_saveLock);
    const DiskModel copy = snapshot();
    QString error;
    if (m_keepAsideBeforeSave) {
        const QString kept = SettingsFile::moveAside(m_configurationPath, &error);
        if (!error.isEmpty()) {
            configSystemLog(QStringLiteral("[AppConfig] 写入失败: 无法读取的 config.json 不能移到一旁（") + error
                + QStringLiteral("），原文件保持不变"));
            return;
        }
        m_keepAsideBeforeSave = false;
        if (!kept.isEmpty())
            configSystemLog(QStringLiteral("[AppConfig] 无法读取的设置文件已保留为 ") + kept);
    }
    if (!PrivateFiles::writeFile(m_configurationPath, copy.encode(), &error))
        configSystemLog(QStringLiteral("[AppConfig] 写入失败: ") + error);
}

void AppConfig::update(const std::function<void(DiskModel&)>& change)
{
    {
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

bool AppConfig::cloudEnabled() const
{
    QMutexLocker lock(&m_lock);
    return m_model.cloudEnabled;
}
void AppConfig::setCloudEnabled(bool value)
{
    update([value](DiskModel& m) { m.cloudEnabled = value; });
}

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

std::optional<QString> AppConfig::customServerURL() const
{
    return snapshot().customServerURL;
}
void AppConfig::setCustomServerURL(const std::optional<QString>& url)
{
    update([&url](DiskModel& m) { m.customServerURL = url && !url->isEmpty() ? url : std::nullopt; });
}

QString AppConfig::serverURL() const
{
    QMutexLocker lock(&m_lock);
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

QString AppConfig::productionRelayURLLocked() const
{
    const QString production = m_defaults.stringForKey(productionRelayKey);
    return production.isEmpty() ? defaultProductionRelayURL : production;
}

QString AppConfig::updateFeedURL() const
{
    QMutexLocker lock(&m_lock);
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

bool AppConfig::isDeviceIdShape(const QString& id)
{
    static const QRegularExpression shape(
        QStringLiteral("^pc_mac_[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
    return id.size() == 43 && shape.match(id).hasMatch();
}

QString AppConfig::stableRelayDeviceId()
{
    // Held across the read and the creation so that concurrent first calls agree.
    QMutexLocker lock(&m_lock);
    const QString stored = m_defaults.stringForKey(deviceIdKey);
    if (isDeviceIdShape(stored))
        return stored;
    // An id of another shape would travel in the pairing code, the greeting and the relay query: it is replaced
    // like a missing one, and the file that held it is kept beside the new one.
    if (!stored.isEmpty()) {
        configSystemLog(QStringLiteral("[AppConfig] 设备标识格式不对（%1 个字符），已换用新的标识").arg(stored.size()));
        m_defaults.keepAsideBeforeNextWrite();
    }
    const QString created = QStringLiteral("pc_mac_") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    m_defaults.setString(deviceIdKey, created);
    return created;
}

QStringList AppConfig::fileProblems() const
{
    QMutexLocker lock(&m_lock);
    QStringList problems;
    if (!m_fileProblem.isEmpty())
        problems.append(m_configurationPath + QStringLiteral("（") + m_fileProblem + QStringLiteral("）"));
    if (!m_defaults.problem().isEmpty())
        problems.append(m_defaults.filePath() + QStringLiteral("（") + m_defaults.problem() + QStringLiteral("）"));
    return problems;
}
