/*
 * Runs tessory as a process of its own on the test's X display, sends it one text through the
 * phone client, and checks that the text reaches the file written by a probe process. The order of
 * the steps matters: tessory is listening before the probe starts, and the probe has reported its
 * focus before the text is sent, because a paste goes to the window focused at that moment.
 */
#include "support/testsupport.h"
#include "tessoryharness.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// tessory on the test's private X display, with the X11 backend, pasting into a focused text field of another
// process.
TEST(TessoryX11, ATextFromThePhoneIsPastedIntoTheFocusedField)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString field = dir.filePath(QStringLiteral("field.txt"));
    QProcessEnvironment env = TessoryHarness::environment();
    // The probe inherits the test's environment, so handing tessory the same DISPLAY puts both on
    // one X server.
    env.insert(QStringLiteral("DISPLAY"), qEnvironmentVariable("DISPLAY"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    const quint16 port = TestSupport::freeTcpPort();
    TessoryHarness tessory(dir.filePath(QStringLiteral("tessory")));
    tessory.setEnvironment(env);
    ASSERT_TRUE(tessory.start(
        { QStringLiteral("--input"), QStringLiteral("x11"), QStringLiteral("--lan-port"), QString::number(port) }));
    ASSERT_TRUE(tessory.waitForError(QStringLiteral("[LocalWS] 监听就绪 :"))) << tessory.errorText().toStdString();
    EXPECT_TRUE(tessory.waitForError(QStringLiteral("[权限] 事件发送权限=已授权")))
        << tessory.errorText().toStdString();

    // The field takes the focus after Tessory's window has come up, as a user would click into it.
    QProcess probe;
    probe.start(
        TestSupport::buildPath(QStringLiteral("tests/delivery/tessory_probe")), { QStringLiteral("--output"), field });
    ASSERT_TRUE(probe.waitForStarted(10000));
    QByteArray probeOutput;
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        // Output may arrive in pieces, so it is gathered across polls; "foc" followed by "used"
        // still matches.
        probeOutput += probe.readAllStandardOutput();
        return probeOutput.contains("focused");
    })) << probeOutput.toStdString();

    const QString text = QStringLiteral("桌面粘贴 ✓ déjà vu");
    const PhoneRun run = runPhone({ QStringLiteral("--port"), QString::number(port), QStringLiteral("--mode"),
        QStringLiteral("paste"), QStringLiteral("--id"), QStringLiteral("X11-1"), QStringLiteral("send"), text });
    EXPECT_TRUE(run.delivered()) << run.output.toStdString() << tessory.errorText().toStdString();
    // The probe writes the file in another process, so the content is polled for instead of being
    // read once after the delivery report.
    EXPECT_TRUE(TestSupport::waitUntil([&] { return QString::fromUtf8(TestSupport::readFile(field)) == text; }))
        << TestSupport::readFile(field).toStdString();
    EXPECT_TRUE(tessory.outputBytes().isEmpty());
    EXPECT_EQ(tessory.terminate(), 0);

    probe.kill();
    probe.waitForFinished(5000);
}

} // namespace
