/*
 * Plays the desktop panel's part of the tray protocol on a bus given by its address. The watcher
 * records each registration as a pair of service and object path, and the panel sends its later
 * calls to the first of these. start() has to succeed and an item has to register before the menu
 * can be read or clicked. The calls block for up to five seconds, so an item served by the calling
 * thread could not answer them.
 */
#include "statusnotifierpanel.h"

#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QDBusVariant>

namespace {

const QString connectionName = QStringLiteral("panel");

// A menu node is a structure of id, property map and an array of children of the same shape, hence
// the recursion. Reading moves the argument's cursor, so the fields have to be taken in this order
// and each begin needs its end.
StatusNotifierMenuItem readMenuItem(const QDBusArgument& argument)
{
    StatusNotifierMenuItem item;
    argument.beginStructure();
    argument >> item.id >> item.properties;
    argument.beginArray();
    while (!argument.atEnd()) {
        // Children come wrapped in variants, whose content Qt leaves as a QDBusArgument still to
        // be read.
        QDBusVariant child;
        argument >> child;
        item.children.append(readMenuItem(child.variant().value<QDBusArgument>()));
    }
    argument.endArray();
    argument.endStructure();
    return item;
}

} // namespace

QStringList FakeStatusNotifierWatcher::registeredItems() const
{
    QStringList names;
    // The path brings its own slash: ":1.5" and "/StatusNotifierItem" give
    // ":1.5/StatusNotifierItem".
    for (const auto& [service, path] : items)
        names << service + path;
    return names;
}

void FakeStatusNotifierWatcher::RegisterStatusNotifierItem(const QString& serviceOrPath, const QDBusMessage& message)
{
    // A path alone does not say whose it is, so the sender's bus name is taken from the message.
    if (serviceOrPath.startsWith(u'/'))
        items.append({ message.service(), serviceOrPath });
    else
        items.append({ serviceOrPath, QStringLiteral("/StatusNotifierItem") });
}

StatusNotifierPanel::~StatusNotifierPanel()
{
    // The handle goes before the connection is closed by name, and both happen while m_watcher
    // still exists.
    m_bus.reset();
    QDBusConnection::disconnectFromBus(connectionName);
}

bool StatusNotifierPanel::start(const QString& busAddress)
{
    m_bus = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(busAddress, connectionName));
    // The object is registered before the name is claimed: a program waiting for the name may call
    // at once and must find the watcher there. The first step that fails ends the chain.
    return m_bus->isConnected()
        && m_bus->registerObject(QStringLiteral("/StatusNotifierWatcher"), &m_watcher,
            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties)
        && m_bus->registerService(QStringLiteral("org.kde.StatusNotifierWatcher"));
}

QVariant StatusNotifierPanel::itemProperty(const QString& name) const
{
    // An invalid QVariant stands for no registered item, as it does below for a reply without
    // arguments.
    if (m_watcher.items.isEmpty())
        return {};
    QDBusMessage get = QDBusMessage::createMethodCall(m_watcher.items.first().first, m_watcher.items.first().second,
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QStringLiteral("org.kde.StatusNotifierItem") << name;
    const QDBusMessage reply = m_bus->call(get, QDBus::Block, 5000);
    return reply.arguments().isEmpty() ? QVariant() : reply.arguments().first().value<QDBusVariant>().variant();
}

QDBusMessage StatusNotifierPanel::menuCall(const QString& method, const QVariantList& arguments) const
{
    // The item publishes its menu's object path as a property, so each call asks for it first and
    // then addresses the same service at that path. Needs a registered item, as first() is not
    // allowed on an empty list.
    const QString menu = itemProperty(QStringLiteral("Menu")).value<QDBusObjectPath>().path();
    QDBusMessage call = QDBusMessage::createMethodCall(
        m_watcher.items.first().first, menu, QStringLiteral("com.canonical.dbusmenu"), method);
    call.setArguments(arguments);
    return m_bus->call(call, QDBus::Block, 5000);
}

StatusNotifierMenuItem StatusNotifierPanel::layout() const
{
    // Asks for the root, 0, with no limit of depth, -1, and with an empty list of names, which
    // means all properties. The reply holds a revision and then the root node, so fewer than two
    // arguments mean that the call failed.
    const QDBusMessage reply = menuCall(QStringLiteral("GetLayout"), { 0, -1, QStringList() });
    if (reply.arguments().size() < 2)
        return {};
    return readMenuItem(reply.arguments().at(1).value<QDBusArgument>());
}

QStringList StatusNotifierPanel::labels(const StatusNotifierMenuItem& menu)
{
    QStringList labels;
    for (const StatusNotifierMenuItem& item : menu.children) {
        labels << (item.properties.value(QStringLiteral("type")).toString() == QLatin1String("separator")
                ? QStringLiteral("-")
                : item.properties.value(QStringLiteral("label")).toString());
    }
    return labels;
}

void StatusNotifierPanel::click(int id) const
{
    // The argument types have to match the method's signature: a number, a string, a variant and
    // an unsigned timestamp, hence the explicit QDBusVariant and 0u.
    menuCall(
        QStringLiteral("Event"), { id, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(QString())), 0u });
}
