#include "app/shell/tessoryharness.h"
#include "support/swaysession.h"
#include "support/testsupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A real compositor that offers data-control, as KWin does: the portal backend's clipboard goes through it. (sway's
// Xwayland did not hand the windowless X11 owner's selection to a Wayland client when tried, unlike GNOME's, so
// that path cannot be checked here.)
class PortalSwayTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        session = new SwaySession;
        ASSERT_TRUE(session->start()) << session->errorString().toStdString();
    }
    static void TearDownTestSuite()
    {
        delete session;
        session = nullptr;
    }
    void SetUp() override { ASSERT_NE(session, nullptr); }

    static SwaySession* session;
};

SwaySession* PortalSwayTest::session = nullptr;

TEST_F(PortalSwayTest, TheBackendTakesTheCompositorsDataControlWhereOffered)
{
    QTemporaryDir logs;
    TessoryHarness tessory(logs.filePath(QStringLiteral("tessory")),
        session->reachableProgram(TestSupport::buildPath(QStringLiteral("src/app/shell/tessory"))));
    tessory.setPreparation([](QProcess& process) { session->prepare(process); });
    ASSERT_TRUE(tessory.start({ QStringLiteral("--headless"), QStringLiteral("--input"), QStringLiteral("portal"),
        QStringLiteral("--lan-port"), QString::number(TestSupport::freeTcpPort()) }));
    EXPECT_TRUE(tessory.waitForError(QStringLiteral("[剪贴板] 使用合成器的剪贴板控制（data-control）")))
        << tessory.errorText().toStdString();
    // No portal on this session's bus: refused clearly, never reported as granted.
    EXPECT_TRUE(tessory.waitForError(QStringLiteral("consent=failed"))) << tessory.errorText().toStdString();
    EXPECT_FALSE(tessory.errorText().contains(QStringLiteral("事件发送权限=已授权")));
    EXPECT_EQ(tessory.terminate(), 0);
}

} // namespace
