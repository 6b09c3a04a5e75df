/*
 * Receives every finished check from the updater and routes it either to the showResult signal or
 * to a desktop notification. The announced result is kept, so that a later click can show it
 * without another check.
 */
#include "app/update/updateannouncer.h"

#include "app/update/websiteupdater.h"
#include "diagnostics/log.h"
#include "platform/notificationcenter.h"

UpdateAnnouncer::UpdateAnnouncer(
    WebsiteUpdater& updater, NotificationCenter& notifications, bool canShowResults, QObject* parent)
    : QObject(parent)
    , m_notifications(notifications)
    , m_canShowResults(canShowResults)
{
    connect(&updater, &WebsiteUpdater::checkFinished, this, &UpdateAnnouncer::onCheckFinished);
}

void UpdateAnnouncer::notificationClicked()
{
    // Holds the latest announced result, so a click on an older notification shows the newer one
    // too. Nothing happens before the first announcement or without windows.
    if (m_announced && m_canShowResults)
        Q_EMIT showResult(*m_announced);
}

void UpdateAnnouncer::onCheckFinished(const UpdateCheckResult& result)
{
    if (result.userInitiated) {
        if (m_canShowResults)
            Q_EMIT showResult(result);
        // Leaves before the version is recorded, so an automatic check may still announce it
        // later.
        return;
    }
    // Automatic checks that fail or find nothing new stay silent.
    if (result.kind != UpdateCheckResult::Kind::UpdateAvailable)
        return;
    const QString version = result.newVersion();
    // Once a day is often enough to look, not to be told the same news again.
    if (m_announcedVersions.contains(version))
        return;
    m_announcedVersions.insert(version);
    m_announced = result;
    const QString news = result.source == UpdateCheckResult::Source::PackageManager
        ? QStringLiteral("Tessory %1 可以通过软件包管理器安装。").arg(version)
        : QStringLiteral("Tessory %1 已发布。").arg(version);
    Log(QStringLiteral("[Update] 已通知发现新版本 ") + version);
    if (!m_canShowResults) {
        m_notifications.post(QStringLiteral("发现新版本"), news);
        return;
    }
    // The action value is attached only where a click can lead to a window.
    m_notifications.post(QStringLiteral("发现新版本"), news + QStringLiteral("点击查看。"),
        { { QStringLiteral("action"), notificationAction } });
}
