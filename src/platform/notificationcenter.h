#pragma once

#include <QList>
#include <QMap>
#include <QString>

#include <functional>

// Desktop notifications. A user info entry "action" makes the notification clickable; further buttons come as
// actions. A click hands the user info back through the action handler on the main thread, with the entry
// "choice" set to the key of the button pressed ("default" for a click on the notification itself).
class NotificationCenter {
public:
    using UserInfo = QMap<QString, QString>;
    struct Action {
        QString key;
        QString label;
    };

    virtual ~NotificationCenter() = default;
    // The answer is not reported: notifications are posted either way and the desktop decides what to show.
    virtual void requestAuthorization() = 0;
    virtual void post(
        const QString& title, const QString& body, const UserInfo& userInfo = {}, const QList<Action>& actions = {})
        = 0;
    // Takes back the notification whose user info has this "tag" (its question was answered elsewhere).
    virtual void withdraw(const QString& tag) { Q_UNUSED(tag); }
    virtual void setActionHandler(std::function<void(const UserInfo& userInfo)> handler) = 0;
};
