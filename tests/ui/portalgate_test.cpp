/*
 * Takes one permission status through four consents that are not granted and then the granted one,
 * and checks that the window's gate and the settings page agree on each. The test puts a consent
 * into the probe, has the status check again, then reads the texts and buttons off both screens.
 * Both screens stand on the same status and probe, so a click on either raises the same counter.
 * They are built once and kept through the cases, so the order of the table also decides which
 * change of state each case goes through.
 */
#include "ui/permissiongateview.h"
#include "ui/settings/permissionsettingspage.h"
#include "windowfixture.h"

#include <QLabel>
#include <QPushButton>

#include <atomic>

namespace {

using Consent = PermissionFacts::Consent;

// The portal's answer as the permission status reads it, and the requests the screens make.
class ConsentProbe final : public PermissionProbe {
public:
    // The facts differ in the consent alone: the display stays reachable, and granted is true for
    // Granted and false for the rest.
    PermissionFacts check() override
    {
        PermissionFacts facts;
        facts.input = QStringLiteral("portal");
        facts.display = QStringLiteral("wayland-0");
        facts.displayReachable = true;
        facts.consent = consent;
        facts.granted = consent == Consent::Granted;
        return facts;
    }
    void request() override { ++requests; }

    // Atomic, so a check running off the test's thread may read it while answer() writes it.
    std::atomic<Consent> consent = Consent::Waiting;
    std::atomic<int> requests = 0;
};

struct ConsentCase {
    // Also the word looked for after "consent=" in the diagnostics, and the end of the picture's
    // name.
    const char* name;
    Consent consent;
    // May stand anywhere in the gate's text, which has to begin with the sentence in why.
    QString explanation;
    QString button;
    bool enabled;
    QString status;
    bool requestVisible;
    // Compared as a prefix: the status may add more after it.
    QString missing;
};

class PortalGateTest : public WindowFixture {
protected:
    void answer(Consent consent)
    {
        // A check already under way may have read the probe before the change.
        ASSERT_TRUE(TestSupport::waitUntil([&] { return !windowPermission.isCheckUnderWay(); }));
        probe->consent = consent;
        bool done = false;
        // Connected before the refresh starts, so even a check that ends at once sets done.
        QObject::connect(
            &windowPermission, &PermissionStatus::checkFinished, &windowPermission, [&done] { done = true; },
            Qt::SingleShotConnection);
        auto task = windowPermission.refreshPermissionStatus();
        ASSERT_TRUE(TestSupport::waitUntil([&] { return done; }));
        settle();
    }

    // The fixture keeps its own pointer after setProbe(), which lets a running test change the
    // consent and read the counter.
    std::shared_ptr<ConsentProbe> probe = std::make_shared<ConsentProbe>();
};

TEST_F(PortalGateTest, TheGateAndTheSettingsPageShowTheConsentAndOfferToAskAgain)
{
    const QString why = QStringLiteral("Tessory需要桌面的「远程桌面」授权来模拟键盘");
    const QList<ConsentCase> cases {
        { "waiting", Consent::Waiting, QStringLiteral("正在等待授权：请在桌面弹出的对话框中允许Tessory控制键盘"),
            QStringLiteral("正在等待授权…"), false, QStringLiteral("等待授权"), false,
            QStringLiteral("正在等待授权：请在桌面弹出的「远程桌面」对话框中允许Tessory控制键盘") },
        { "denied", Consent::Denied, QStringLiteral("授权已被拒绝。点击下方按钮重新请求"),
            QStringLiteral("重新请求授权"), true, QStringLiteral("已拒绝"), true,
            QStringLiteral("远程桌面授权已被拒绝") },
        { "closed", Consent::Closed, QStringLiteral("远程桌面会话已结束"), QStringLiteral("重新请求授权"), true,
            QStringLiteral("会话已结束"), true, QStringLiteral("远程桌面会话已结束，Tessory无法再输入文字") },
        { "failed", Consent::Failed, QStringLiteral("桌面没有提供可用的远程桌面门户"), QStringLiteral("重新请求授权"),
            true, QStringLiteral("门户不可用"), true, QStringLiteral("桌面没有提供可用的远程桌面门户") },
    };
    markSetupReviewed();
    windowPermission.setProbe(probe);
    makeWindow();
    checkPermission(false);
    SettingsContext context;
    context.permission = &windowPermission;
    PermissionSettingsPage page(context);
    for (const ConsentCase& c : cases) {
        SCOPED_TRACE(c.name);
        answer(c.consent);
        PermissionGateView* gate = window->permissionGate();
        EXPECT_TRUE(gate->explanationText().startsWith(why)) << gate->explanationText().toStdString();
        EXPECT_TRUE(gate->explanationText().contains(c.explanation)) << gate->explanationText().toStdString();
        EXPECT_EQ(gate->titleText(), QStringLiteral("授权后才能使用Tessory"));
        EXPECT_EQ(gate->primaryButton()->text(), c.button);
        EXPECT_EQ(gate->primaryButton()->isEnabled(), c.enabled);
        EXPECT_TRUE(
            windowPermission.permissionDiagnostics().contains(QStringLiteral(" consent=") + QString::fromUtf8(c.name)))
            << windowPermission.permissionDiagnostics().toStdString();
        EXPECT_TRUE(windowPermission.missingPermissionText().startsWith(c.missing))
            << windowPermission.missingPermissionText().toStdString();

        auto* status = page.findChild<QLabel*>(QStringLiteral("settings-permission-status"));
        auto* request = page.findChild<QPushButton*>(QStringLiteral("settings-permission-request"));
        ASSERT_TRUE(status && request);
        EXPECT_EQ(status->text(), c.status);
        // The page is never shown, so isVisible() would be false for its button in every case.
        // isHidden() tells whether the button itself was hidden.
        EXPECT_EQ(!request->isHidden(), c.requestVisible);
        showWindow();
        keep(window->grab().toImage(), QStringLiteral("portal-gate-") + QString::fromUtf8(c.name));

        // Asking again puts the desktop's question again, every time, from the gate and from the settings.
        const int before = probe->requests;
        // Waiting is left out: its gate button is disabled, and click() does nothing on a disabled
        // button. Where enabled is true the table has requestVisible true as well.
        if (c.enabled) {
            gate->primaryButton()->click();
            settle();
            EXPECT_EQ(probe->requests, before + 1);
            request->click();
            settle();
            EXPECT_EQ(probe->requests, before + 2);
        }
        windowPermission.stopPermissionRefresh();
    }
    answer(Consent::Granted);
    EXPECT_TRUE(windowPermission.canPostEvents());
    EXPECT_TRUE(windowPermission.missingPermissionText().isEmpty());
    EXPECT_EQ(page.findChild<QLabel*>(QStringLiteral("settings-permission-status"))->text(), QStringLiteral("已允许"));
    EXPECT_TRUE(page.findChild<QPushButton*>(QStringLiteral("settings-permission-request"))->isHidden());
    // Once granted, asking again asks nothing.
    const int before = probe->requests;
    // Called on the status directly, as the page's button is hidden by now. The probe counts each
    // request that reaches it, so an unchanged number shows that the status held this one back.
    windowPermission.requestPostEventPermission();
    windowPermission.stopPermissionRefresh();
    EXPECT_EQ(probe->requests, before);
}

} // namespace
