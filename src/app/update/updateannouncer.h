#pragma once

#include "app/update/updatecheckresult.h"

#include <QObject>
#include <QSet>

#include <optional>

class NotificationCenter;
class WebsiteUpdater;

// Decides how a check's result reaches the user: the result of a check the user asked for is shown at once; an
// automatic check never opens a window by itself, it posts a notification (once per version and run) whose click
// shows the result. Without windows (headless) the notification only tells.
class UpdateAnnouncer : public QObject {
    Q_OBJECT
public:
    // The notification's user info "action" value, handed back when the user clicks it.
    static inline const QString notificationAction = QStringLiteral("update-result");

    UpdateAnnouncer(
        WebsiteUpdater& updater, NotificationCenter& notifications, bool canShowResults, QObject* parent = nullptr);

    // The notification was clicked: the result it announced is shown.
    void notificationClicked();

Q_SIGNALS:
    void showResult(const UpdateCheckResult& result);

private:
    void onCheckFinished(const UpdateCheckResult& result);

    NotificationCenter& m_notifications;
    const bool m_canShowResults;
    std::optional<UpdateCheckResult> m_announced;
    QSet<QString> m_announcedVersions;
};
