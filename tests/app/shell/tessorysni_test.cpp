#include "desktopsession.h"
#include "statusnotifierpanel.h"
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
        ASSERT_TRUE(panel.start(desktop.busAddress()));
        tessory.setEnvironment(desktop.environment());
    }
    void TearDown() override { tessory.kill(); }

    QTemporaryDir dir;
    DesktopSession desktop;
    StatusNotifierPanel panel;
    TessoryHarness tessory { dir.filePath(QStringLiteral("tessory")) };
};

TEST_F(TessorySni, ThePanelGetsTheGlyphTheTooltipAndTheMenu)
{
    const quint16 port = TestSupport::freeTcpPort();
    ASSERT_TRUE(tessory.start({ QStringLiteral("--lan-port"), QString::number(port), QStringLiteral("--input"),
        QStringLiteral("none"), QStringLiteral("--autostart") }));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !panel.watcher().items.isEmpty(); }))
        << tessory.errorText().toStdString();

    // The tooltip's title, from its (icon name, pixmaps, title, text) structure.
    const auto tooltipTitle = [&] {
        const QVariant tooltip = panel.itemProperty(QStringLiteral("ToolTip"));
        QString title;
        if (!tooltip.canConvert<QDBusArgument>())
            return title;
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
        argument >> title;
        argument.endStructure();
        return title;
    };
    EXPECT_EQ(tooltipTitle(), QStringLiteral("Tessory"));

    // The glyph comes as pixmaps in one colour on transparent.
    const QDBusArgument pixmaps = panel.itemProperty(QStringLiteral("IconPixmap")).value<QDBusArgument>();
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

    const StatusNotifierMenuItem menu = panel.layout();
    EXPECT_EQ(StatusNotifierPanel::labels(menu),
        (QStringList { QStringLiteral("显示主窗口"), QStringLiteral("设置…"), QStringLiteral("检查更新…"),
            QStringLiteral("-"), QStringLiteral("暂停输入"), QStringLiteral("-"), QStringLiteral("退出Tessory") }));
    ASSERT_EQ(menu.children.size(), 7);
    EXPECT_FALSE(menu.children.at(2).properties.value(QStringLiteral("enabled"), true).toBool());

    // The quick stop: while paused a phone's text is answered failed, the entry offers to resume and the tooltip
    // says why nothing is typed.
    panel.click(menu.children.at(4).id);
    ASSERT_TRUE(tessory.waitForError(QStringLiteral("[信任] 已暂停输入"))) << tessory.errorText().toStdString();
    EXPECT_TRUE(TestSupport::waitUntil(
        [&] { return StatusNotifierPanel::labels(panel.layout()).contains(QStringLiteral("恢复输入")); }));
    EXPECT_TRUE(TestSupport::waitUntil([&] { return tooltipTitle() == QStringLiteral("Tessory · 输入已暂停"); }));
    const PhoneRun paused = runPhone({ QStringLiteral("--port"), QString::number(port), QStringLiteral("--id"),
        QStringLiteral("SNI-1"), QStringLiteral("send"), QStringLiteral("x") });
    EXPECT_TRUE(paused.failed()) << paused.output.toStdString();
    EXPECT_TRUE(tessory.waitForError(QStringLiteral("[信任] 输入已暂停，本条文字已回复失败")));
    panel.click(panel.layout().children.at(4).id);
    ASSERT_TRUE(tessory.waitForError(QStringLiteral("[信任] 已恢复输入"))) << tessory.errorText().toStdString();
    EXPECT_TRUE(TestSupport::waitUntil(
        [&] { return StatusNotifierPanel::labels(panel.layout()).contains(QStringLiteral("暂停输入")); }));
    EXPECT_TRUE(TestSupport::waitUntil([&] { return tooltipTitle() == QStringLiteral("Tessory"); }));

    // Started at login there is no window until the menu asks for it; quitting from the menu ends with status 0.
    for (DesktopSession::WindowId w : desktop.clients(QStringLiteral("Tessory")))
        EXPECT_FALSE(desktop.isViewable(w));
    panel.click(menu.children.at(0).id);
    EXPECT_TRUE(TestSupport::waitUntil([&] {
        const auto windows = desktop.clients(QStringLiteral("Tessory"));
        return !windows.isEmpty() && desktop.isViewable(windows.first());
    })) << tessory.errorText().toStdString();
    desktop.screenshot(QStringLiteral("status-notifier-shown"));
    panel.click(menu.children.at(1).id);
    EXPECT_TRUE(TestSupport::waitUntil([&] {
        const auto windows = desktop.clients(QStringLiteral("设置"));
        return !windows.isEmpty() && desktop.isViewable(windows.first());
    })) << tessory.errorText().toStdString();
    panel.click(menu.children.at(6).id);
    ASSERT_TRUE(tessory.waitForExit()) << tessory.errorText().toStdString();
    EXPECT_EQ(tessory.exitCode(), 0);
}

} // namespace
