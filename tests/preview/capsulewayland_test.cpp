#include "support/swaysession.h"
#include "support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

// The preview capsule under a real wlroots compositor (headless sway): drawn on a layer surface at the bottom
// centre, pixel for pixel the view's own drawing over whatever is below, while the focused window keeps the focus
// and goes on receiving keys.
namespace {

constexpr int screenWidth = 1280;
constexpr int screenHeight = 800;
// Bottom distance and panel height of the capsule, on an output of scale 1.
constexpr int capsuleTop = screenHeight - 32 - 64;

QString artefact(const QString& name)
{
    const QString dir = TestSupport::buildPath(QStringLiteral("test-artefacts/desktop"));
    QDir().mkpath(dir);
    return QDir(dir).filePath(name);
}

// What the capsule process reported after its last change.
struct CapsuleReport {
    bool shown = false;
    bool layerShell = false;
    int width = 0;
};

class CapsuleOnWayland : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        sway = new SwaySession;
        if (!sway->start(QSize(screenWidth, screenHeight)))
            failure = sway->errorString();
    }
    static void TearDownTestSuite()
    {
        delete sway;
        sway = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
        ASSERT_EQ(sway->swaymsg({ QStringLiteral("output * scale 1") }).exitCode, 0);
        probe = sway->reachableProgram(TestSupport::buildPath(QStringLiteral("tests/preview/tessory_capsule_probe")));
        tool = sway->reachableProgram(TestSupport::buildPath(QStringLiteral("tests/support/tessory_wayland_tool")));
        ASSERT_FALSE(probe.isEmpty());
        ASSERT_FALSE(tool.isEmpty());
        env = sway->environment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    }

    void TearDown() override
    {
        for (QProcess* process : { capsule, field }) {
            if (process) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
    }

    // A full-screen text field in the palette, focused, mirroring what it receives into a file.
    void startField(bool dark)
    {
        fieldFile = sway->workDirectory() + (dark ? QStringLiteral("/dark.txt") : QStringLiteral("/light.txt"));
        QStringList arguments { QStringLiteral("--field"), fieldFile };
        if (dark)
            arguments << QStringLiteral("--dark");
        field = sway->launch(probe, arguments, env);
        ASSERT_NE(field, nullptr);
        ASSERT_TRUE(sway->focus(field->processId())) << sway->logText().right(2000).toStdString();
    }

    void startCapsule(const QString& text, int scale = 1)
    {
        referenceFile = sway->workDirectory() + QStringLiteral("/reference.png");
        capsule = sway->launch(probe,
            { QStringLiteral("--capsule"), text, QStringLiteral("--reference"), referenceFile,
                QStringLiteral("--reference-scale"), QString::number(scale) },
            env);
        ASSERT_NE(capsule, nullptr);
    }

    // Waits for the capsule's next report line.
    CapsuleReport nextReport()
    {
        CapsuleReport report;
        QString line;
        const bool answered = TestSupport::waitUntil([&] {
            if (!capsule->canReadLine())
                return false;
            line = QString::fromUtf8(capsule->readLine()).trimmed();
            return true;
        });
        EXPECT_TRUE(answered) << capsule->readAllStandardError().toStdString();
        static const QRegularExpression shown(QStringLiteral("^shown layer-shell=(\\d) width=(\\d+)"));
        const QRegularExpressionMatch match = shown.match(line);
        if (match.hasMatch()) {
            report.shown = true;
            report.layerShell = match.captured(1) == QLatin1String("1");
            report.width = match.captured(2).toInt();
        }
        return report;
    }

    void command(const QByteArray& line) { capsule->write(line + '\n'); }

    QImage screenshot(const QString& name)
    {
        const QString path = sway->workDirectory() + u'/' + name;
        const SwaySession::Run grim = sway->run(QStringLiteral("grim"), { path });
        EXPECT_EQ(grim.exitCode, 0) << grim.error.toStdString();
        QFile::remove(artefact(name));
        QFile::copy(path, artefact(name));
        return QImage(path).convertToFormat(QImage::Format_RGB32);
    }

    static SwaySession* sway;
    static QString failure;
    QString probe;
    QString tool;
    QProcessEnvironment env;
    QProcess* field = nullptr;
    QProcess* capsule = nullptr;
    QString fieldFile;
    QString referenceFile;
};

SwaySession* CapsuleOnWayland::sway = nullptr;
QString CapsuleOnWayland::failure;

// The reference drawing laid over the background as the compositor blends it (premultiplied alpha).
QRgb over(QRgb premultiplied, QRgb background)
{
    const int a = qAlpha(premultiplied);
    const auto blend = [&](int source, int below) { return source + (below * (255 - a) + 127) / 255; };
    return qRgb(blend(qRed(premultiplied), qRed(background)), blend(qGreen(premultiplied), qGreen(background)),
        blend(qBlue(premultiplied), qBlue(background)));
}

int channelDistance(QRgb a, QRgb b)
{
    return std::max({ std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b)) });
}

TEST_F(CapsuleOnWayland, FloatsAtTheBottomCentreAsDrawnWhileTheFieldKeepsTheFocus)
{
    const struct {
        const char* name;
        bool dark;
        QString text;
        QRgb background;
        int expectedWidth; // 0: the text's own width
        int scale;
    } rows[] = {
        { "light", false, QStringLiteral("你好，Tessory 预览"), qRgb(255, 255, 255), 0, 1 },
        // Long enough to reach the widest capsule and scroll, with the fade on the left.
        { "dark", true,
            QStringLiteral("这是一段很长的听写预览文字，一直说下去，直到胶囊装不下为止 and on and on until it scrolls"),
            qRgb(30, 30, 30), 680, 1 },
        // A high-density output: the same capsule in logical pixels, drawn at twice the resolution.
        { "scale2", false, QStringLiteral("你好，Tessory 预览"), qRgb(255, 255, 255), 0, 2 },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const int scale = row.scale;
        ASSERT_EQ(sway->swaymsg({ QStringLiteral("output * scale %1").arg(scale) }).exitCode, 0);
        startField(row.dark);
        startCapsule(row.text, scale);
        const CapsuleReport report = nextReport();
        ASSERT_TRUE(report.shown);
        EXPECT_TRUE(report.layerShell);
        if (row.expectedWidth)
            EXPECT_EQ(report.width, row.expectedWidth);
        else
            EXPECT_GT(report.width, 86 + 100);

        const QImage shot = screenshot(QStringLiteral("capsule-wayland-%1.png").arg(QLatin1String(row.name)));
        ASSERT_EQ(shot.size(), QSize(screenWidth, screenHeight));
        const QImage reference = QImage(referenceFile).convertToFormat(QImage::Format_ARGB32_Premultiplied);
        ASSERT_EQ(reference.size(), QSize(report.width, 64) * scale);

        // Bottom centre, as the compositor centres an anchored surface; what is around it is the field. The output
        // keeps its pixels; logical ones are the scale times larger.
        const int left = (screenWidth / scale - report.width) / 2;
        const int capsuleTop = screenHeight / scale - 32 - 64;
        const auto at = [&](int x, int y) { return shot.pixel(x * scale, y * scale); };
        int far = 0;
        int worst = 0;
        QPoint firstFar;
        for (int y = 0; y < reference.height(); ++y) {
            for (int x = 0; x < reference.width(); ++x) {
                const int distance = channelDistance(
                    shot.pixel(left * scale + x, capsuleTop * scale + y), over(reference.pixel(x, y), row.background));
                worst = std::max(worst, distance);
                if (distance > 2 && far++ == 0)
                    firstFar = QPoint(x, y);
            }
        }
        EXPECT_EQ(far, 0) << "worst channel difference " << worst << ", first at " << firstFar.x() << ","
                          << firstFar.y();
        for (const QPoint outside :
            { QPoint(left - 3, capsuleTop + 32), QPoint(left + report.width + 2, capsuleTop + 32),
                QPoint(left + report.width / 2, capsuleTop - 3), QPoint(left + report.width / 2, capsuleTop + 64 + 2) })
            EXPECT_EQ(at(outside.x(), outside.y()), row.background) << outside.x() << "," << outside.y();
        // Blue stays blue: the indicator dot of the microphone (a swap of red and blue would turn it orange).
        const QRgb dot = at(left + 39, capsuleTop + 19);
        EXPECT_GT(qBlue(dot), qRed(dot) + 60) << std::hex << dot;

        // The field kept the focus and still gets the keys.
        EXPECT_EQ(sway->focusedPid(), field->processId());
        const SwaySession::Run typed = sway->run(tool, { QStringLiteral("type"), QStringLiteral("typed after") });
        EXPECT_EQ(typed.exitCode, 0) << typed.error.toStdString();
        EXPECT_TRUE(TestSupport::waitUntil([&] {
            return TestSupport::readFile(fieldFile) == QByteArrayLiteral("typed after");
        })) << TestSupport::readFile(fieldFile).toStdString();
        TearDown();
        capsule = field = nullptr;
    }
}

TEST_F(CapsuleOnWayland, GoesAtOnceWhenHiddenAndComesBackOnTheNextPreview)
{
    startField(false);
    startCapsule(QStringLiteral("第一次"));
    ASSERT_TRUE(nextReport().shown);
    const QPoint middle(screenWidth / 2, capsuleTop + 32);
    EXPECT_NE(screenshot(QStringLiteral("capsule-wayland-shown.png")).pixel(middle), qRgb(255, 255, 255));

    command("hide");
    EXPECT_FALSE(nextReport().shown);
    EXPECT_EQ(screenshot(QStringLiteral("capsule-wayland-hidden.png")).pixel(middle), qRgb(255, 255, 255));

    // A new surface for the next preview, drawn like the first.
    command("show 第二次");
    const CapsuleReport again = nextReport();
    ASSERT_TRUE(again.shown);
    EXPECT_TRUE(again.layerShell);
    EXPECT_NE(screenshot(QStringLiteral("capsule-wayland-again.png")).pixel(middle), qRgb(255, 255, 255));
    EXPECT_EQ(sway->focusedPid(), field->processId());
}

} // namespace
