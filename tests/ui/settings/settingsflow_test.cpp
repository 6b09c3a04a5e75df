/*
 * Joins the main window and the settings window as the application does, by connecting the gear's
 * signal to the settings state, and checks the result by reading the QR code from a picture of the
 * main window. The list of addresses is read once before and once after the save, so the test
 * covers the path from the tick box through the model to the painted code.
 */
#include "delivery/permissionstatus.h"
#include "ui/mainwindow.h"
#include "ui/settings/settingswindow.h"
#include "ui/settings/settingswindowstate.h"
#include "ui/windowfixture.h"

#include <QCheckBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QToolButton>

namespace {

QStringList scannedAddresses(const QImage& image)
{
    const std::optional<QByteArray> scanned = WindowFixture::scan(image);
    if (!scanned)
        return {};
    QStringList ips;
    for (const QJsonValue& ip : QJsonDocument::fromJson(*scanned).object().value(QStringLiteral("ips")).toArray())
        ips.append(ip.toString());
    return ips;
}

class SettingsFlowTest : public WindowFixture { };

// The whole way a user narrows the pairing code: gear, untick an address, save, and the code on the screen
// (read back by a QR reader) offers only what is left.
TEST_F(SettingsFlowTest, UntickingAnAddressChangesTheCodeOnTheScreen)
{
    markSetupReviewed();
    makeWindow();
    model().startServices();
    checkPermission(true);
    showWindow();
    ASSERT_EQ(window->face(), MainWindow::Face::Pairing);
    const QStringList before = scannedAddresses(window->grab().toImage());
    EXPECT_TRUE(before.contains(QStringLiteral("10.0.0.7"))) << qPrintable(before.join(','));
    EXPECT_TRUE(before.contains(QStringLiteral("192.168.1.5")));

    LogBuffer log(dir.filePath(QStringLiteral("logs")), &clock);
    SettingsContext context;
    context.model = &model();
    context.config = config.get();
    context.loginItem = &loginItem;
    context.addresses = &discovery;
    context.log = &log;
    context.permission = &windowPermission;
    SettingsWindowState settings(context);
    // The settings object is the receiver, so the connection ends with it when the test returns,
    // before the fixture's window is destroyed.
    QObject::connect(window.get(), &MainWindow::settingsRequested, &settings, [&] { settings.open(); });

    window->findChild<QToolButton*>(QStringLiteral("open-settings"))->click();
    settle();
    ASSERT_NE(settings.window(), nullptr);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return settings.window()->isVisible(); }));
    settings.window()->findChild<QCheckBox*>(QStringLiteral("settings-address-10.0.0.7"))->setChecked(false);
    for (QPushButton* button : settings.window()->findChildren<QPushButton*>()) {
        if (button->text() == QStringLiteral("保存"))
            button->click();
    }
    settle();
    // A null window shows that the save was accepted and the window closed, not held back by an
    // alert.
    EXPECT_EQ(settings.window(), nullptr);

    QStringList after;
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        after = scannedAddresses(window->grab().toImage());
        // A frame in which no code can be read also differs from before, so the empty list is
        // ruled out first.
        return !after.isEmpty() && after != before;
    })) << qPrintable(after.join(','));
    EXPECT_EQ(after, QStringList { QStringLiteral("192.168.1.5") });
    keep(window->grab().toImage(), QStringLiteral("settings_flow_after"));
    model().stopServices();
}

} // namespace
