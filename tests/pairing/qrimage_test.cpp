/*
 * Checks QR codes from the outside: a rendered image is read back by the separate program zbarimg,
 * inspected pixel by pixel, and the terminal drawing is compared with the module matrix. The scan
 * test needs zbarimg on the path and fails without it. The other tests take the matrix from the
 * encoder as their reference, so they check the drawing and not the encoding.
 */
#include "pairing/pairingpayload.h"
#include "pairing/qrimage.h"
#include "pairing/qrmatrix.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// What zbarimg reads from the image, or nothing.
std::optional<QByteArray> scan(const QImage& image)
{
    // Removes the image when the function returns, which is after the scanner has finished with
    // it.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("code.png"));
    if (!image.save(path))
        return std::nullopt;
    QProcess zbar;
    // With --raw the output is the content alone, without the name of the code type in front.
    zbar.start(QStringLiteral("zbarimg"), { QStringLiteral("--raw"), QStringLiteral("-q"), path });
    // The wait also fails when the program cannot be started, so a missing scanner and an
    // unreadable code both give nothing.
    if (!zbar.waitForFinished(30000) || zbar.exitStatus() != QProcess::NormalExit || zbar.exitCode() != 0)
        return std::nullopt;
    QByteArray out = zbar.readAllStandardOutput();
    // zbarimg ends its output with a newline that is not part of the code. Just one is removed, or
    // the comparison with the payload would fail.
    if (out.endsWith('\n'))
        out.chop(1);
    return out;
}

TEST(QrImage, ScansBackToThePayload)
{
    // Ten addresses are the most a pairing code carries. With a name outside ASCII this is the
    // demanding case, for the fixed 512 pixels as well as for the text encoding.
    QStringList tenAddresses;
    for (int i = 0; i < 10; ++i)
        tenAddresses.append(QStringLiteral("192.168.100.%1").arg(200 + i));
    const PairingPayload payloads[] = {
        { { QStringLiteral("192.168.1.5"), QStringLiteral("10.0.0.7") }, 8888, QStringLiteral("desk"),
            QStringLiteral("pc_mac_0F8E2C4A-1B3D-4E5F-8A9B-0C1D2E3F4A5B") },
        { tenAddresses, 8888, QStringLiteral("工作站-Ünïcode"),
            QStringLiteral("pc_mac_0F8E2C4A-1B3D-4E5F-8A9B-0C1D2E3F4A5B") },
    };
    for (const PairingPayload& payload : payloads) {
        const QByteArray json = payload.toJson();
        const QImage image = QrImage::render(QString::fromUtf8(json));
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.size(), QSize(512, 512));
        const std::optional<QByteArray> scanned = scan(image);
        ASSERT_TRUE(scanned) << json.constData();
        EXPECT_EQ(*scanned, json);
        EXPECT_EQ(PairingPayload::fromJson(*scanned), payload);
    }
}

TEST(QrImage, ModulesAreSharpAndSurroundedByAQuietZone)
{
    const QImage image = QrImage::render(QStringLiteral("{\"ips\":[\"192.168.1.5\"]}"));
    ASSERT_FALSE(image.isNull());
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // A value between black and white would mean that module edges were smoothed.
            const int grey = qGray(image.pixel(x, y));
            ASSERT_TRUE(grey == 0 || grey == 255) << x << "," << y;
        }
    }
    const std::optional<QrMatrix> matrix = QrMatrix::encode("{\"ips\":[\"192.168.1.5\"]}");
    ASSERT_TRUE(matrix);
    // The image spans the matrix plus a margin on both sides, so a module may be a fraction of a
    // pixel wide. The margin is rounded down, which keeps the pixel before it inside the quiet
    // zone.
    const double module = 512.0 / (matrix->size() + 2 * QrImage::quietZone);
    const int quiet = int(module * QrImage::quietZone);
    for (int i = 0; i < 512; ++i) {
        EXPECT_EQ(qGray(image.pixel(i, quiet - 1)), 255);
        EXPECT_EQ(qGray(image.pixel(quiet - 1, i)), 255);
    }
    // The finder pattern's dark corner starts right after the quiet zone.
    EXPECT_EQ(qGray(image.pixel(quiet + 1, quiet + 1)), 0);

    EXPECT_TRUE(QrImage::render(QString(), 512).isNull());
    EXPECT_TRUE(QrImage::render(QString(8000, u'x'), 512).isNull()); // more than a QR code holds
}

TEST(QrMatrix, TerminalTextDrawsEveryModuleWithHalfBlocks)
{
    const std::optional<QrMatrix> matrix = QrMatrix::encode("pairing");
    ASSERT_TRUE(matrix);
    const int quiet = 2;
    // Two rows of modules share a line of text. The side of a QR code is odd and stays so with the
    // margins, hence the rounding up: 21 modules make 25 rows and 13 lines.
    const int total = matrix->size() + 2 * quiet;
    for (const auto colours : { QrMatrix::TerminalColours::LightForeground, QrMatrix::TerminalColours::Ansi }) {
        const bool ansi = colours == QrMatrix::TerminalColours::Ansi;
        const QStringList lines = matrix->terminalText(colours, quiet).split(u'\n', Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), (total + 1) / 2);
        for (int row = 0; row < lines.size(); ++row) {
            QString line = lines[row];
            if (ansi) {
                // Sets black on white, so here the blocks stand for dark modules. The other mode
                // draws the light modules in the terminal's own foreground, which is why the test
                // below inverts. The four characters cut from the end are the reset sequence.
                const QString prefix = QStringLiteral("\x1b[30;47m\x1b[38;5;16;48;5;231m");
                ASSERT_TRUE(line.startsWith(prefix) && line.endsWith(QStringLiteral("\x1b[0m")));
                line = line.mid(prefix.size(), line.size() - prefix.size() - 4);
            }
            ASSERT_EQ(line.size(), total);
            for (int x = 0; x < total; ++x) {
                // Anything outside the matrix counts as light, which covers the quiet zone.
                const auto dark = [&](int y) {
                    const int mx = x - quiet, my = y - quiet;
                    return mx >= 0 && my >= 0 && mx < matrix->size() && my < matrix->size() && matrix->isDark(mx, my);
                };
                const bool top = ansi ? dark(2 * row) : !dark(2 * row);
                const bool bottom = 2 * row + 1 < total && (ansi ? dark(2 * row + 1) : !dark(2 * row + 1));
                const QChar expected = top ? (bottom ? u'█' : u'▀') : (bottom ? u'▄' : u' ');
                ASSERT_EQ(line[x], expected) << row << "," << x;
            }
        }
    }
}

} // namespace
