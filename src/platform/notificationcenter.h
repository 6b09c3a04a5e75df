#pragma once

#include <QMap>
#include <QString>

#include <functional>

// Desktop notifications. A user info entry "action" becomes a clickable action of the notification; clicking it
// hands the user info back through the action handler on the main thread.
class NotificationCenter {
public:
    using UserInfo = QMap<QString, QString>;

    virtual ~NotificationCenter() = default;
    // The answer is not reported: notifications are posted either way and the desktop decides what to show.
    virtual void requestAuthorization() = 0;
    virtual void post(const QString& title, const QString& body, const UserInfo& userInfo = {}) = 0;
    virtual void setActionHandler(std::function<void(const UserInfo& userInfo)> handler) = 0;
};
