/*
 * Posts desktop notifications over D-Bus and brings the user's clicks back to one handler. Until
 * attach() receives a connected bus, m_bus is a placeholder and post() returns without sending.
 * The server's reply to a post supplies the id under which the user info and the tag are
 * remembered; the server's signals and withdraw() use that id to find and drop them. Calls go out
 * asynchronously, so none of them waits for the server.
 */
#include "platform/dbus/dbusnotificationcenter.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>
#include <QVariantMap>

#include <thread>

namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
const QString interface = QStringLiteral("org.freedesktop.Notifications");
const QString actionKey = QStringLiteral("action");
const QString tagKey = QStringLiteral("tag");
const QString choiceKey = QStringLiteral("choice");
// The application id: the installed desktop entry's name and the themed icon's.
const QString applicationId = QStringLiteral("ltd.olvane.Tessory");
// A server keeps at most this many notifications of ours waiting for a click; older ones are forgotten.
constexpr int maxPending = 64;

} // namespace

// The placeholder names a connection that was never opened, so m_bus reports itself as not
// connected until attach() replaces it.
DBusNotificationCenter::DBusNotificationCenter(QObject* parent)
    : QObject(parent)
    , m_bus(QStringLiteral("tessory-no-session-bus"))
{
    QPointer<DBusNotificationCenter> self(this);
    // The thread only obtains the connection and touches no member. The queued call carries it to
    // the application's thread, where self is tested in case the object was destroyed meanwhile.
    std::thread([self] {
        const QDBusConnection bus = QDBusConnection::sessionBus();
        if (QCoreApplication* app = QCoreApplication::instance()) {
            QMetaObject::invokeMethod(
                app,
                [self, bus] {
                    if (self)
                        self->attach(bus);
                },
                Qt::QueuedConnection);
        }
    }).detach();
}

DBusNotificationCenter::DBusNotificationCenter(QDBusConnection bus, QObject* parent)
    : QObject(parent)
    , m_bus(QStringLiteral("tessory-no-session-bus"))
{
    attach(bus);
}

void DBusNotificationCenter::attach(const QDBusConnection& bus)
{
    if (!bus.isConnected())
        return;
    m_bus = bus;
    // The server's signals may concern notifications that were not posted here; the slots look the
    // id up and ignore one they do not know.
    m_bus.connect(
        service, path, interface, QStringLiteral("ActionInvoked"), this, SLOT(onActionInvoked(uint, QString)));
    m_bus.connect(
        service, path, interface, QStringLiteral("NotificationClosed"), this, SLOT(onNotificationClosed(uint, uint)));
    const QDBusMessage ask
        = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("GetCapabilities"));
    // Posting does not wait for this answer. Until it arrives, and also when it is an error,
    // m_bodyMarkup stays true and bodies are escaped.
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(ask), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        QDBusPendingReply<QStringList> reply = *w;
        if (!reply.isError())
            m_bodyMarkup = reply.value().contains(QStringLiteral("body-markup"));
    });
}

DBusNotificationCenter::~DBusNotificationCenter() = default;

// The freedesktop protocol has no permission request; the server decides what to show.
void DBusNotificationCenter::requestAuthorization() { }

void DBusNotificationCenter::post(
    const QString& title, const QString& body, const UserInfo& userInfo, const QList<Action>& buttons)
{
    if (!m_bus.isConnected())
        return;
    // The protocol takes actions as a flat list of alternating keys and labels. The key "default"
    // stands for a click on the notification itself, so it is offered only when the user info
    // names an action.
    QStringList actions;
    if (userInfo.contains(actionKey))
        actions << QStringLiteral("default") << title;
    for (const Action& button : buttons)
        actions << button.key << button.label;
    const QString tag = userInfo.value(tagKey);
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), applicationId);
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Notify"));
    // Bodies carry what the phone sent: a server that reads markup must show it as text, not as links or styling.
    const QString shownBody = m_bodyMarkup ? body.toHtmlEscaped() : body;
    // A tagged notification replaces the one of the same tag still shown.
    const uint replaces = tag.isEmpty() ? 0 : m_tagged.value(tag, 0);
    // The order and the exact types follow the signature of Notify, hence the uint and the int. A
    // replaces value of 0 asks for a new notification, and -1 leaves the display time to the
    // server.
    call << QStringLiteral("Tessory") << replaces << applicationId << title << shownBody << actions << hints << int(-1);
    // With neither an action nor a tag there is nothing to look up later, so the id in the reply
    // is not needed.
    if (actions.isEmpty() && tag.isEmpty()) {
        m_bus.asyncCall(call);
        return;
    }
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    QPointer<DBusNotificationCenter> self(this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [self, userInfo, tag](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        QDBusPendingReply<uint> reply = *w;
        if (!self || reply.isError())
            return;
        if (!tag.isEmpty()) {
            // A tag that is already held only gets a new id and does not enlarge the table, so no
            // other entry has to make room for it.
            if (self->m_tagged.size() >= maxPending && !self->m_tagged.contains(tag))
                self->m_tagged.erase(self->m_tagged.begin());
            self->m_tagged.insert(tag, reply.value());
        }
        if (self->m_pending.size() >= maxPending)
            self->m_pending.erase(self->m_pending.begin());
        self->m_pending.insert(reply.value(), userInfo);
    });
}

void DBusNotificationCenter::withdraw(const QString& tag)
{
    // Taking the entry also forgets the tag, so the next post with it starts a new notification.
    // An unknown tag yields 0, which the server does not use as an id.
    const uint id = m_tagged.take(tag);
    if (id == 0 || !m_bus.isConnected())
        return;
    // Removed before the close request goes out, so a late click on this notification finds no
    // entry and does not reach the handler.
    m_pending.remove(id);
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("CloseNotification"));
    call << id;
    m_bus.asyncCall(call);
}

void DBusNotificationCenter::setActionHandler(std::function<void(const UserInfo&)> handler)
{
    m_actionHandler = std::move(handler);
}

void DBusNotificationCenter::onActionInvoked(uint id, const QString& key)
{
    const auto found = m_pending.constFind(id);
    if (found == m_pending.constEnd())
        return;
    // Copied before the erase, which destroys the entry that found points to.
    UserInfo info = *found;
    m_pending.erase(found);
    m_tagged.removeIf([id](const auto& entry) { return entry.value() == id; });
    // Tells the handler what was chosen: "default" for the notification itself, otherwise the key
    // of the button.
    info.insert(choiceKey, key);
    // Called last, when both tables are already up to date, so the handler may itself post or
    // withdraw.
    if (m_actionHandler)
        m_actionHandler(info);
}

void DBusNotificationCenter::onNotificationClosed(uint id, uint)
{
    // Clears both tables whatever the reason for closing. After a click or a withdrawal the
    // entries are already gone and this changes nothing.
    m_pending.remove(id);
    m_tagged.removeIf([id](const auto& entry) { return entry.value() == id; });
}
