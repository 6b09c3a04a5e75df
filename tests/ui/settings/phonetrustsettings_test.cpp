#include "settingsfixture.h"

#include "ui/phonerequestview.h"
#include "ui/settings/phonetrustsection.h"
#include "ui/settings/trustedphonerow.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>

namespace {

// Who may type, on the connection page of the settings window, against the trust component on a coordinator on
// fakes.
class PhoneTrustSettings : public SettingsFixture {
protected:
    PhoneTrustSection* section(SettingsWindow& window) const { return window.connectionPage()->phoneTrust(); }
    PhoneTrust& trust() { return model().phoneTrust(); }

    bool approvalInConfigFile() const
    {
        const QJsonObject json = QJsonDocument::fromJson(TestSupport::readFile(configPath())).object();
        return json.value(QStringLiteral("requirePhoneApproval")).toBool(true);
    }

    const PhoneIdentity pixel { QStringLiteral("Pixel"), QStringLiteral("Google"), QStringLiteral("Pixel 8") };
};

// 移除 and the switch are choices like the rest of the window: 取消 leaves every phone and the switch as they were,
// 保存 applies them.
TEST_F(PhoneTrustSettings, RemovingAndTheApprovalSwitchWaitForSave)
{
    for (const bool save : { false, true }) {
        SCOPED_TRACE(save ? "保存" : "取消");
        TearDown();
        clock.advance(60'000);
        allowLanPhone(1, QStringLiteral("192.168.1.20"), pixel);
        clock.advance(60'000);
        allowRelayPhone(QStringLiteral("phone-abc"), QStringLiteral("Mi 13"));
        clock.advance(60'000);
        allowLanPhone(2, QStringLiteral("192.168.1.21"),
            PhoneIdentity { QStringLiteral("Galaxy"), QStringLiteral("Samsung"), QString() });
        ASSERT_EQ(trust().trustedPhones().size(), 3);

        SettingsWindow& window = open();
        PhoneTrustSection* phones = section(window);
        ASSERT_NE(phones, nullptr);
        QList<TrustedPhoneRow*> rows = phones->rows();
        ASSERT_EQ(rows.size(), 3);
        const QList<TrustedPhone> trusted = trust().trustedPhones();
        EXPECT_EQ(IsolatedText::plain(rows[0]->phoneLabel()->text()), QStringLiteral("Pixel (Pixel 8 · Google)"));
        EXPECT_EQ(rows[0]->detailText(),
            QStringLiteral("局域网 · 允许于 %1 · 最近连接 %2")
                .arg(TrustedPhoneRow::timeText(trusted[0].trustedAtMs),
                    TrustedPhoneRow::timeText(trusted[0].lastSeenMs)));
        EXPECT_EQ(IsolatedText::plain(rows[1]->phoneLabel()->text()), QStringLiteral("Mi 13"));
        EXPECT_TRUE(rows[1]->detailText().startsWith(QStringLiteral("云中继 · 手机 ID phone-abc · 允许于 ")));
        EXPECT_TRUE(phones->approvalSwitch()->isChecked());
        EXPECT_FALSE(phones->approvalOffWarning()->isVisible());

        // The first is marked, the last marked and taken back; the switch goes off with its warning in view.
        rows[0]->removeButton()->click();
        rows[2]->removeButton()->click();
        EXPECT_EQ(rows[2]->removeButton()->text(), QStringLiteral("撤销移除"));
        rows[2]->removeButton()->click();
        EXPECT_TRUE(rows[0]->isMarked());
        EXPECT_EQ(rows[0]->removeButton()->text(), QStringLiteral("撤销移除"));
        EXPECT_EQ(rows[0]->detailText(), QStringLiteral("保存后移除，它下次输入前会再次请求允许"));
        EXPECT_FALSE(rows[2]->isMarked());
        phones->approvalSwitch()->setChecked(false);
        EXPECT_TRUE(phones->approvalOffWarning()->isVisible());
        EXPECT_EQ(phones->approvalOffWarning()->text(), PhoneTrust::approvalOffWarning());
        EXPECT_TRUE(phones->hasChanges());
        // Nothing has happened yet.
        EXPECT_EQ(trust().trustedPhones().size(), 3);
        EXPECT_TRUE(trust().requireApproval());
        EXPECT_TRUE(approvalInConfigFile());

        if (save)
            window.save();
        else
            window.cancel();
        TestSupport::drainEvents();
        EXPECT_EQ(state->window(), nullptr);
        QStringList left;
        for (const TrustedPhone& phone : trust().trustedPhones())
            left << phone.phoneText();
        EXPECT_EQ(left,
            save ? (QStringList { QStringLiteral("Mi 13"), QStringLiteral("Galaxy (Samsung)") })
                 : (QStringList { QStringLiteral("Pixel (Pixel 8 · Google)"), QStringLiteral("Mi 13"),
                     QStringLiteral("Galaxy (Samsung)") }));
        EXPECT_EQ(trust().requireApproval(), !save);
        EXPECT_EQ(approvalInConfigFile(), !save);

        // Opened again, the page shows what is true now, with nothing marked.
        SettingsWindow& again = open();
        EXPECT_EQ(section(again)->rows().size(), save ? 2 : 3);
        EXPECT_EQ(section(again)->approvalSwitch()->isChecked(), !save);
        EXPECT_FALSE(section(again)->hasChanges());
        again.cancel();
        TestSupport::drainEvents();
    }
}

// A save that cannot go through (no address ticked) applies none of the page, phones included.
TEST_F(PhoneTrustSettings, ASaveThatIsRefusedForgetsNobody)
{
    allowLanPhone(1, QStringLiteral("192.168.1.20"), pixel);
    SettingsWindow& window = open();
    section(window)->rows().at(0)->removeButton()->click();
    withText<QPushButton>(&window, QStringLiteral("取消全选"))->click();
    window.save();
    TestSupport::drainEvents();
    EXPECT_TRUE(window.noAddressAlert()->isVisible());
    EXPECT_EQ(trust().trustedPhones().size(), 1);
}

// A request opens at the top of the page and is answered at once; the list follows the model while the window is
// open, and marks survive its redraws.
TEST_F(PhoneTrustSettings, ARequestOnThePageIsAnsweredAtOnceAndTheListFollows)
{
    allowLanPhone(1, QStringLiteral("192.168.1.20"), pixel);
    SettingsWindow& window = open();
    PhoneRequestView* request = window.connectionPage()->phoneRequest();
    ASSERT_NE(request, nullptr);
    EXPECT_FALSE(request->isVisible());
    section(window)->rows().at(0)->removeButton()->click();

    requestFromLan(2, QStringLiteral("192.168.1.30"),
        PhoneIdentity { QStringLiteral("Nokia"), QStringLiteral("HMD"), QStringLiteral("G42") });
    ASSERT_TRUE(request->isVisible());
    EXPECT_EQ(IsolatedText::plain(request->phoneLabel()->text()), QStringLiteral("Nokia (G42 · HMD)"));
    clock.advance(PhoneRequestView::armDelayMs);
    TestSupport::drainEvents();
    request->approveButton()->click();
    TestSupport::drainEvents();
    EXPECT_FALSE(trust().hasPendingRequest());
    EXPECT_FALSE(request->isVisible());
    EXPECT_EQ(state->window(), &window);
    const QList<TrustedPhoneRow*> rows = section(window)->rows();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_TRUE(rows[0]->isMarked());
    EXPECT_FALSE(rows[1]->isMarked());
    ASSERT_EQ(delivery->calls.size(), 2);
    EXPECT_EQ(delivery->calls[1].messageId, QStringLiteral("m-2"));
    window.cancel();
}

// What the page shows for the trusted-phones file that could not be read, and for phones whose self-description
// is long or bidirectional: nothing runs out of the page.
TEST_F(PhoneTrustSettings, ABrokenListAndOddNamesStayOnThePage)
{
    trustedPhonesPath = dir.filePath(QStringLiteral("data/") + QString(120, u'd') + QStringLiteral("/trusted.json"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(trustedPhonesPath).path()));
    ASSERT_TRUE(TestSupport::writeFile(trustedPhonesPath, "{ not json"));
    ASSERT_FALSE(trust().storeProblem().isEmpty());
    allowLanPhone(1, QStringLiteral("192.168.1.20"),
        PhoneIdentity { QString(128, u'W'), QStringLiteral("שלום"), QStringLiteral("هاتف") });
    allowRelayPhone(QString(128, u'r'), QStringLiteral("هاتف أحمد"));

    SettingsWindow& window = open();
    PhoneTrustSection* phones = section(window);
    EXPECT_TRUE(phones->storeProblemLabel()->isVisible());
    EXPECT_EQ(phones->storeProblemLabel()->text(), trust().storeProblem());
    auto* scroll = qobject_cast<QScrollArea*>(window.connectionPage()->parentWidget()->parentWidget());
    ASSERT_NE(scroll, nullptr);
    // The page is never wider than the window shows.
    EXPECT_LE(window.connectionPage()->width(), scroll->viewport()->width());
    for (TrustedPhoneRow* row : phones->rows()) {
        EXPECT_LE(row->mapTo(window.connectionPage(), QPoint(row->width(), 0)).x(), scroll->viewport()->width());
        EXPECT_TRUE(row->removeButton()->isVisible());
        EXPECT_LE(row->phoneLabel()->shownLines().size(), 1);
    }
    if (const QString out = qEnvironmentVariable("TESSORY_SETTINGS_SHOTS"); !out.isEmpty()) {
        QDir().mkpath(out);
        // The whole page, beyond what the window scrolls to.
        window.connectionPage()->grab().save(QDir(out).filePath(QStringLiteral("connection_phone_trust_odd.png")));
    }
    window.cancel();
}

} // namespace
