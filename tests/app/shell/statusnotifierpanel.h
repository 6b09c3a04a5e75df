#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <utility>

// A StatusNotifierWatcher of the test's own: it stands in for the panel on a private bus and records the items
// that register.
class FakeStatusNotifierWatcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
public:
    // The bus name and object path of each registered item.
    QList<std::pair<QString, QString>> items;

    QStringList registeredItems() const;
    bool isHostRegistered() const { return true; }
    int protocolVersion() const { return 0; }

public Q_SLOTS:
    // An item names itself by its bus name, or by its object path on the caller's connection.
    void RegisterStatusNotifierItem(const QString& serviceOrPath, const QDBusMessage& message);
    void RegisterStatusNotifierHost(const QString&) { }
};

// One entry of an item's exported menu (com.canonical.dbusmenu layout).
struct StatusNotifierMenuItem {
    int id = 0;
    QVariantMap properties;
    QList<StatusNotifierMenuItem> children;
};

// The panel's side of the tray: the watcher on a bus, and reading and clicking the first registered item the way a
// panel does.
class StatusNotifierPanel {
public:
    StatusNotifierPanel() = default;
    ~StatusNotifierPanel();
    StatusNotifierPanel(const StatusNotifierPanel&) = delete;
    StatusNotifierPanel& operator=(const StatusNotifierPanel&) = delete;

    // Connects to the bus and claims org.kde.StatusNotifierWatcher there.
    bool start(const QString& busAddress);
    const FakeStatusNotifierWatcher& watcher() const { return m_watcher; }

    QVariant itemProperty(const QString& name) const;
    StatusNotifierMenuItem layout() const;
    // The menu's labels in order, "-" for a separator.
    static QStringList labels(const StatusNotifierMenuItem& menu);
    void click(int id) const;

private:
    QDBusMessage menuCall(const QString& method, const QVariantList& arguments) const;

    FakeStatusNotifierWatcher m_watcher;
    std::unique_ptr<QDBusConnection> m_bus;
};
