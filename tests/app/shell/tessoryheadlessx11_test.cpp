/*
 * Starts a small probe program that writes what reaches it to a file, then runs tessory headless
 * against the same X11 display and drives it through a simulated phone. The first text is sent in
 * paste mode and has to turn up in the probe's file; the second is sent in clipboard mode and is
 * read back by a separate xclip process. The probe must report focus before anything is sent, and
 * tessory has to stay alive until xclip is done.
 */
#include "support/testsupport.h"
#include "tessoryharness.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// `tessory --headless` on a machine with a display: no windows, but the X11 backend types and pastes, so it owns
// the clipboard like the desktop face does.
TEST(TessoryHeadlessX11, PastesSeveralLinesAndLeavesClipboardTextsForOtherClients)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString field = dir.filePath(QStringLiteral("field.txt"));
    QProcess probe;
    probe.start(
        TestSupport::buildPath(QStringLiteral("tests/delivery/tessory_probe")), { QStringLiteral("--output"), field });
    ASSERT_TRUE(probe.waitForStarted(10000));
    QByteArray probeOutput;
    // Each read drains the pipe, so the pieces are added up until the word shows.
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        probeOutput += probe.readAllStandardOutput();
        return probeOutput.contains("focused");
    })) << probeOutput.toStdString();

    QProcessEnvironment env = TessoryHarness::environment();
    // The child gets the display of the test's own session, whatever the harness environment says
    // about it.
    env.insert(QStringLiteral("DISPLAY"), qEnvironmentVariable("DISPLAY"));
    const quint16 port = TestSupport::freeTcpPort();
    TessoryHarness tessory(dir.filePath(QStringLiteral("tessory")));
    tessory.setEnvironment(env);
    ASSERT_TRUE(tessory.start({ QStringLiteral("--headless"), QStringLiteral("--lan-port"), QString::number(port) }));
    ASSERT_TRUE(tessory.waitForError(QStringLiteral("[LocalWS] 监听就绪 :"))) << tessory.errorText().toStdString();

    const QString pasted = QStringLiteral("第一行 déjà\n\tsecond line 👍🏽\n");
    const PhoneRun paste = runPhone({ QStringLiteral("--port"), QString::number(port), QStringLiteral("--mode"),
        QStringLiteral("paste"), QStringLiteral("--id"), QStringLiteral("H-1"), QStringLiteral("send"), pasted });
    EXPECT_TRUE(paste.delivered()) << paste.output.toStdString() << tessory.errorText().toStdString();
    EXPECT_TRUE(TestSupport::waitUntil([&] { return QString::fromUtf8(TestSupport::readFile(field)) == pasted; }))
        << TestSupport::readFile(field).toStdString();

    const QString kept = QStringLiteral("留在剪贴板 ✓");
    const PhoneRun copy = runPhone({ QStringLiteral("--port"), QString::number(port), QStringLiteral("--mode"),
        QStringLiteral("clipboard"), QStringLiteral("--id"), QStringLiteral("H-2"), QStringLiteral("send"), kept });
    EXPECT_TRUE(copy.delivered()) << copy.output.toStdString() << tessory.errorText().toStdString();
    QProcess xclip;
    xclip.start(
        QStringLiteral("xclip"), { QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard") });
    // Should xclip fail to start, this wait ends too, and the empty output then fails the
    // comparison below.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return xclip.state() == QProcess::NotRunning; }));
    EXPECT_EQ(QString::fromUtf8(xclip.readAllStandardOutput()), kept);
    // An X11 selection is served by its owner on request, so tessory is ended only after xclip has
    // read it.
    EXPECT_EQ(tessory.terminate(), 0);

    probe.kill();
    probe.waitForFinished(5000);
}

} // namespace
