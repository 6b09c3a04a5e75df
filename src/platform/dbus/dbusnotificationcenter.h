#pragma once

#include "platform/notificationcenter.h"

#include <QDBusConnection>
#include <QHash>
#include <QObject>

// Notifications through org.freedesktop.Notifications on the session bus. Without a bus or a notification
// server, posting does nothing (as when the user has not allowed notifications). The session bus is reached on a
// thread of its own: a bus that does not answer (its daemon stopped, or busy at login) must not hold up the start.
class DBusNotificationCenter final : public QObject, public NotificationCenter {
    Q_OBJECT
public:
    // On the session bus, or on the given connection.
    explicit DBusNotificationCenter(QObject* parent = nullptr);
    explicit DBusNotificationCenter(QDBusConnection bus, QObject* parent = nullptr);
    ~DBusNotificationCenter() override;

    void requestAuthorization() override;
    void post(const QString& title, const QString& body, const UserInfo& userInfo = {},
        const QList<Action>& actions = {}) override;
    void withdraw(const QString& tag) override;
    void setActionHandler(std::function<void(const UserInfo& userInfo)> handler) override;

private Q_SLOTS:
    void onActionInvoked(uint id, const QString& actionKey);
    void onNotificationClosed(uint id, uint reason);

private:
    void attach(const QDBusConnection& bus);

    QDBusConnection m_bus;
    std::function<void(const UserInfo&)> m_actionHandler;
    // Whether the server reads the body as markup; assumed until it has said otherwise.
    bool m_bodyMarkup = true;
    // User info of shown notifications that carry an action, by the server's notification id.
    QHash<uint, UserInfo> m_pending;
    // The server's id of the notification shown for each tag, so that it can be replaced or taken back.
    QHash<QString, uint> m_tagged;
};
