#pragma once

#include "platform/notificationcenter.h"

#include <QList>
#include <QStringList>

// Keeps what was posted; a test clicks a notification with activate().
class RecordingNotificationCenter final : public NotificationCenter {
public:
    struct Posted {
        QString title;
        QString body;
        UserInfo userInfo;
        QList<Action> actions;
    };

    void requestAuthorization() override { ++authorizationRequests; }
    void post(const QString& title, const QString& body, const UserInfo& userInfo = {},
        const QList<Action>& actions = {}) override
    {
        posted.append({ title, body, userInfo, actions });
    }
    void withdraw(const QString& tag) override { withdrawn.append(tag); }
    void setActionHandler(std::function<void(const UserInfo&)> handler) override { m_handler = std::move(handler); }
    // choice: the key of the button pressed, as the desktop reports it.
    void activate(UserInfo userInfo, const QString& choice = QStringLiteral("default"))
    {
        userInfo.insert(QStringLiteral("choice"), choice);
        if (m_handler)
            m_handler(userInfo);
    }

    QList<Posted> posted;
    QStringList withdrawn;
    int authorizationRequests = 0;

private:
    std::function<void(const UserInfo&)> m_handler;
};
