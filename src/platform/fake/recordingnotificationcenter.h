#pragma once

#include "platform/notificationcenter.h"

#include <QList>

// Keeps what was posted; a test clicks a notification with activate().
class RecordingNotificationCenter final : public NotificationCenter {
public:
    struct Posted {
        QString title;
        QString body;
        UserInfo userInfo;
    };

    void requestAuthorization() override { ++authorizationRequests; }
    void post(const QString& title, const QString& body, const UserInfo& userInfo = {}) override
    {
        posted.append({ title, body, userInfo });
    }
    void setActionHandler(std::function<void(const UserInfo&)> handler) override { m_handler = std::move(handler); }
    void activate(const UserInfo& userInfo)
    {
        if (m_handler)
            m_handler(userInfo);
    }

    QList<Posted> posted;
    int authorizationRequests = 0;

private:
    std::function<void(const UserInfo&)> m_handler;
};
