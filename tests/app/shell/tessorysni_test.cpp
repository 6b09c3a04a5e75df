#include "desktopsession.h"
#include "support/testsupport.h"
#include "tessoryharness.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

// The tray item as a StatusNotifierItem: a watcher of the test's own on the desktop's private bus stands in for the
// panel, reads the item's properties and drives its exported menu the way a panel does.
namespace {

class FakeStatusNotifierWatcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
public:
    // The bus name and object path of each registered item.
    QList<std::pair<QString, QString>> items;

    QStringList registeredItems() const
    {
        QStringList names;
        for (const auto& [service, path] : items)
            names << service + path;
        return names;
    }
    bool isHostRegistered() const { return true; }
    int protocolVersion() const { return 0; }

public Q_SLOTS:
    // An item names itself by its bus name, or by its object path on the caller's connection.
    void RegisterStatusNotifierItem(const QString& serviceOrPath, const QDBusMessage& message)
    {
        if (serviceOrPath.startsWith(u'/'))
            items.append({ message.service(), serviceOrPath });
        else
            items.append({ serviceOrPath, QStringLiteral("/StatusNotifierItem") });
    }
    void RegisterStatusNotifierHost(const QString&) { }
};

struct MenuItem {
    int id = 0;
    QVariantMap properties;
    QList<MenuItem> children;
};

MenuItem readMenuItem(const QDBusArgument& argument)
{
    MenuItem item;
    argument.beginStructure();
    argument >> item.id >> item.properties;
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        item.children.append(readMenuItem(child.variant().value<QDBusArgument>()));
    }
    argument.endArray();
    argument.endStructure();
    return item;
}

class TessorySni : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The relay off: nothing reaches out of the machine. The first-run setup is still to do, so no update check
        // may start yet.
        const QString config = qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/ParluneMac/config.json");
        QDir().mkpath(QFileInfo(config).absolutePath());
        ASSERT_TRUE(TestSupport::writeFile(config,
            QJsonDocument(QJsonObject { { QStringLiteral("serverMode"), QStringLiteral("production") },
                              { QStringLiteral("autoStart"), false }, { QStringLiteral("cloudEnabled"), false },
                              { QStringLiteral("didAcknowledgeTrayReminder"), false },
                              { QStringLiteral("hasReviewedLoginStartup"), false } })
                .toJson()));
        DesktopSession::Options options;
        options.tray = false;
        ASSERT_TRUE(desktop.start(options)) << desktop.errorString().toStdString();
        bus = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(desktop.busAddress(), QStringLiteral("panel")));
        ASSERT_TRUE(bus->isConnected());
        ASSERT_TRUE(bus->registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher,
            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties));
        ASSERT_TRUE(bus->registerService(QStringLiteral("org.kde.StatusNotifierWatcher")));
        tessory.setEnvironment(desktop.environment());
    }
    void TearDown() override
    {
        tessory.kill();
        bus.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("panel"));
    }

    QVariant itemProperty(const QString& name) const
    {
        QDBusMessage get = QDBusMessage::createMethodCall(watcher.items.first().first, watcher.items.first().second,
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get << QStringLiteral("org.kde.StatusNotifierItem") << name;
        const QDBusMessage reply = bus->call(get, QDBus::Block, 5000);
        return reply.arguments().isEmpty() ? QVariant() : reply.arguments().first().value<QDBusVariant>().variant();
    }

    QDBusMessage menuCall(const QString& method, const QVariantList& arguments) const
    {
        const QString menu = itemProperty(QStringLiteral("Menu")).value<QDBusObjectPath>().path();
        QDBusMessage call = QDBusMessage::createMethodCall(
            watcher.items.first().first, menu, QStringLiteral("com.canonical.dbusmenu"), method);
        call.setArguments(arguments);
        return bus->call(call, QDBus::Block, 5000);
    }

    MenuItem layout() const
    {
        const QDBusMessage reply = menuCall(QStringLiteral("GetLayout"), { 0, -1, QStringList() });
        if (reply.arguments().size() < 2)
            return {};
        return readMenuItem(reply.arguments().at(1).value<QDBusArgument>());
    }

    void click(int id) const
    {
        menuCall(QStringLiteral("Event"),
            { id, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(QString())), 0u });
    }

    QTemporaryDir dir;
    DesktopSession desktop;
    FakeStatusNotifierWatcher watcher;
    std::unique_ptr<QDBusConnection> bus;
    TessoryHarness tessory { dir.filePath(QStringLiteral("tessory")) };
};

TEST_F(TessorySni, ThePanelGetsTheGlyphTheTooltipAndTheMenu)
{
    const quint16 port = TestSupport::freeTcpPort();
    ASSERT_TRUE(tessory.start({ QStringLiteral("--lan-port"), QString::number(port), QStringLiteral("--input"),
        QStringLiteral("none"), QStringLiteral("--autostart") }));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !watcher.items.isEmpty(); })) << tessory.errorText().toStdString();

    const QVariant tooltip = itemProperty(QStringLiteral("ToolTip"));
    QString tooltipTitle;
    if (tooltip.canConvert<QDBusArgument>()) {
        const QDBusArgument argument = tooltip.value<QDBusArgument>();
        QString iconName;
        argument.beginStructure();
        argument >> iconName;
        argument.beginArray();
        while (!argument.atEnd()) {
            argument.beginStructure();
            int width = 0, height = 0;
            QByteArray data;
            argument >> width >> height >> data;
            argument.endStructure();
        }
        argument.endArray();
        argument >> tooltipTitle;
        argument.endStructure();
    }
    EXPECT_EQ(tooltipTitle, QStringLiteral("Tessory"));

    // The glyph comes as pixmaps in one colour on transparent.
    const QDBusArgument pixmaps = itemProperty(QStringLiteral("IconPixmap")).value<QDBusArgument>();
    int sizes = 0;
    QSet<QRgb> colours;
    pixmaps.beginArray();
    while (!pixmaps.atEnd()) {
        pixmaps.beginStructure();
        int width = 0, height = 0;
        QByteArray argb;
        pixmaps >> width >> height >> argb;
        pixmaps.endStructure();
        ++sizes;
        // ARGB32 in network byte order.
        for (qsizetype i = 0; i + 3 < argb.size(); i += 4) {
            if (uchar(argb.at(i)) == 255)
                colours.insert(qRgb(uchar(argb.at(i + 1)), uchar(argb.at(i + 2)), uchar(argb.at(i + 3))));
        }
    }
    pixmaps.endArray();
    EXPECT_GT(sizes, 0);
    EXPECT_EQ(colours.size(), 1);

    const MenuItem menu = layout();
    QStringList labels;
    for (const MenuItem& item : menu.children) {
        labels << (item.properties.value(QStringLiteral("type")).toString() == QLatin1String("separator")
                ? QStringLiteral("-")
                : item.properties.value(QStringLiteral("label")).toString());
    }
    EXPECT_EQ(labels,
        (QStringList { QStringLiteral("显示主窗口"), QStringLiteral("检查更新…"), QStringLiteral("-"),
            QStringLiteral("退出Tessory") }));
    ASSERT_EQ(menu.children.size(), 4);
    EXPECT_FALSE(menu.children.at(1).properties.value(QStringLiteral("enabled"), true).toBool());

    // Started at login there is no window until the menu asks for it; quitting from the menu ends with status 0.
    for (DesktopSession::WindowId w : desktop.clients(QStringLiteral("Tessory")))
        EXPECT_FALSE(desktop.isViewable(w));
    click(menu.children.at(0).id);
    EXPECT_TRUE(TestSupport::waitUntil([&] {
        const auto windows = desktop.clients(QStringLiteral("Tessory"));
        return !windows.isEmpty() && desktop.isViewable(windows.first());
    })) << tessory.errorText().toStdString();
    desktop.screenshot(QStringLiteral("status-notifier-shown"));
    click(menu.children.at(3).id);
    ASSERT_TRUE(tessory.waitForExit()) << tessory.errorText().toStdString();
    EXPECT_EQ(tessory.exitCode(), 0);
}

} // namespace

#include "tessorysni_test.moc"
