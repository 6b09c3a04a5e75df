/*
 * Runs the built tessory headless, collects its standard error and checks that the codes drawn
 * there can really be scanned. The text goes from pairingOutput() to codeLines(), which picks out
 * the lines of one code, then to TerminalScreen, which paints them as a terminal would, and last
 * to zbarimg. Standard error is a pseudo-terminal in some runs and a pipe in others, because the
 * program prints differently to each. The tests need the tessory binary in the build tree and
 * zbarimg installed.
 */
#include "support/testsupport.h"

#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

// A terminal's drawing of text as an image: each cell one pixel block wide and two (a half block each) tall,
// coloured by the SGR codes it meets, with the terminal's own colours where none is set.
class TerminalScreen {
public:
    // Uncoloured blocks come out light on dark with one theme and dark on light with the other, so
    // a code without colours of its own is inverted between the two.
    explicit TerminalScreen(bool darkBackground)
        : m_defaultForeground(darkBackground ? qRgb(0xe5, 0xe5, 0xe5) : qRgb(0x10, 0x10, 0x10))
        , m_defaultBackground(darkBackground ? qRgb(0x1e, 0x1e, 0x1e) : qRgb(0xfa, 0xfa, 0xfa))
    {
    }

    // Works in two passes, since the image's width is known only after the longest line: the lines
    // become cells with a top and a bottom colour, then the cells are painted.
    QImage render(const QStringList& lines) const
    {
        constexpr int scale = 6;
        constexpr int margin = 3; // cells of the terminal's own background around the drawing
        qsizetype columns = 0;
        QList<QList<std::pair<QRgb, QRgb>>> rows;
        // Declared outside the loop over the lines: as on a terminal, a colour stays in force
        // across line ends until a code changes it.
        QRgb foreground = m_defaultForeground;
        QRgb background = m_defaultBackground;
        for (const QString& line : lines) {
            QList<std::pair<QRgb, QRgb>> cells;
            for (qsizetype i = 0; i < line.size(); ++i) {
                if (line[i] == u'\x1b' && i + 1 < line.size() && line[i + 1] == u'[') {
                    const qsizetype end = line.indexOf(u'm', i);
                    // For ESC[38;5;15m this passes on 38, 5 and 15. Setting i to the final m lets
                    // the loop's own step move past it, so a sequence takes up no cell.
                    apply(line.mid(i + 2, end - i - 2).split(u';'), foreground, background);
                    i = end;
                    continue;
                }
                const QChar c = line[i];
                // Blocks are ink in the foreground colour: the full block fills both halves, the
                // other two one half each. A space, like any other character, leaves both halves
                // in the background colour.
                const bool top = c == u'█' || c == u'▀';
                const bool bottom = c == u'█' || c == u'▄';
                cells.append({ top ? foreground : background, bottom ? foreground : background });
            }
            columns = std::max(columns, cells.size());
            rows.append(cells);
        }
        // A cell is 6 pixels wide and 12 high. A drawing of 40 columns and 20 lines gives (40 + 6)
        // * 6 = 276 by (20 + 6) * 12 = 312 pixels.
        QImage image(
            int(columns + 2 * margin) * scale, int(rows.size() + 2 * margin) * 2 * scale, QImage::Format_RGB32);
        image.fill(m_defaultBackground);
        // Lines shorter than the longest leave the fill colour showing at their end.
        for (int y = 0; y < rows.size(); ++y) {
            for (int x = 0; x < rows[y].size(); ++x) {
                // Each half is a square of 6 by 6 pixels. The lower half of the first cell starts
                // at 18 across and (3 * 2 + 1) * 6 = 42 down.
                for (int half = 0; half < 2; ++half) {
                    const QRgb colour = half == 0 ? rows[y][x].first : rows[y][x].second;
                    for (int dy = 0; dy < scale; ++dy)
                        for (int dx = 0; dx < scale; ++dx)
                            image.setPixel((x + margin) * scale + dx, ((y + margin) * 2 + half) * scale + dy, colour);
                }
            }
        }
        return image;
    }

private:
    // Expects 0 to 255: sixteen named colours, a cube of 6 by 6 by 6, then 24 greys. For 208 the
    // rest is 192, which splits into 5, 2 and 0 and gives red 255, green 135, blue 0. The greys
    // run from 8 at 232 to 238 at 255.
    static QRgb palette256(int n)
    {
        static const QRgb basic[16] = { qRgb(0, 0, 0), qRgb(0xcd, 0, 0), qRgb(0, 0xcd, 0), qRgb(0xcd, 0xcd, 0),
            qRgb(0, 0, 0xee), qRgb(0xcd, 0, 0xcd), qRgb(0, 0xcd, 0xcd), qRgb(0xe5, 0xe5, 0xe5), qRgb(0x7f, 0x7f, 0x7f),
            qRgb(0xff, 0, 0), qRgb(0, 0xff, 0), qRgb(0xff, 0xff, 0), qRgb(0x5c, 0x5c, 0xff), qRgb(0xff, 0, 0xff),
            qRgb(0, 0xff, 0xff), qRgb(0xff, 0xff, 0xff) };
        if (n < 16)
            return basic[n];
        if (n < 232) {
            const auto level = [](int v) { return v == 0 ? 0 : 55 + 40 * v; };
            n -= 16;
            return qRgb(level(n / 36), level(n / 6 % 6), level(n % 6));
        }
        const int grey = 8 + 10 * (n - 232);
        return qRgb(grey, grey, grey);
    }

    // Changes the caller's two colours in place, from left to right, so a reset at the front of a
    // sequence does not undo what follows it. Codes that are not handled here are passed over.
    void apply(const QStringList& codes, QRgb& foreground, QRgb& background) const
    {
        for (qsizetype i = 0; i < codes.size(); ++i) {
            // An empty parameter means 0: ESC[m splits into one empty string and resets both
            // colours.
            const int code = codes[i].isEmpty() ? 0 : codes[i].toInt();
            if (code == 0) {
                foreground = m_defaultForeground;
                background = m_defaultBackground;
            } else if (code >= 30 && code <= 37) {
                foreground = palette256(code - 30);
            } else if (code >= 40 && code <= 47) {
                background = palette256(code - 40);
            } else if (code == 39) {
                foreground = m_defaultForeground;
            } else if (code == 49) {
                background = m_defaultBackground;
            } else if ((code == 38 || code == 48) && i + 2 < codes.size() && codes[i + 1] == QLatin1String("5")) {
                (code == 38 ? foreground : background) = palette256(codes[i + 2].toInt());
                // The 5 and the colour number are used up. Read as a code of its own, a colour
                // number such as 31 would set the foreground again.
                i += 2;
            }
        }
    }

    QRgb m_defaultForeground;
    QRgb m_defaultBackground;
};

// No value means that the image could not be saved, or that zbarimg did not start, took too long
// or exited with an error, as it does when it finds no code. --raw leaves out the symbol type
// before the data, and trimmed() takes off the line end after it.
std::optional<QByteArray> scan(const QImage& image)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("terminal.png"));
    if (!image.save(path))
        return std::nullopt;
    QProcess zbar;
    zbar.start(QStringLiteral("zbarimg"), { QStringLiteral("--raw"), QStringLiteral("-q"), path });
    if (!zbar.waitForFinished(30000) || zbar.exitCode() != 0)
        return std::nullopt;
    return zbar.readAllStandardOutput().trimmed();
}

// The lines of the last code that follows a line beginning with heading.
QStringList codeLines(const QString& output, const QString& heading = QStringLiteral("[配对]"))
{
    static const QRegularExpression escapes(QStringLiteral("\x1b\\[[0-9;]*m"));
    static const QRegularExpression notBlocks(QStringLiteral("[^ █▀▄]"));
    QStringList lines;
    bool inside = false;
    for (QString line : output.split(u'\n')) {
        // A terminal turns each newline into a carriage return and a newline. Without this a blank
        // line would not count as empty.
        line.remove(u'\r');
        if (line.startsWith(heading)) {
            inside = true;
            // Each heading starts afresh, so a code printed again replaces the earlier one.
            lines.clear();
        } else if (inside && (line.isEmpty() || QString(line).remove(escapes).contains(notBlocks))) {
            // The code ends at the first line that is empty or holds more than blocks and spaces.
            // Colour sequences are removed for that test only; the kept lines still have them, as
            // render() needs them.
            inside = false;
        } else if (inside) {
            lines.append(line);
        }
    }
    return lines;
}

class TerminalPairingCode : public ::testing::Test {
protected:
    // Runs tessory until it has printed its pairing code, with standard error on a terminal or on a pipe.
    QString pairingOutput(bool onTerminal)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Without the two display variables the run cannot lean on the desktop the tests were
        // started from.
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        QProcess process;
        process.setProcessEnvironment(env);
        int master = -1;
        QByteArray slavePath;
        if (onTerminal) {
            // O_NOCTTY keeps the new terminal from becoming the test's controlling terminal.
            master = ::posix_openpt(O_RDWR | O_NOCTTY);
            EXPECT_GE(master, 0);
            EXPECT_EQ(::grantpt(master), 0);
            EXPECT_EQ(::unlockpt(master), 0);
            // Copied here, since ptsname() returns a static buffer and the child should make only
            // simple system calls before exec.
            slavePath = ::ptsname(master);
            ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
            // Runs in the child between fork and exec and puts the terminal's slave side on
            // standard error. Standard output stays with QProcess, so what --input stdout types
            // there does not mix with the code.
            process.setChildProcessModifier([slavePath] {
                const int slave = ::open(slavePath.constData(), O_RDWR | O_NOCTTY);
                ::dup2(slave, STDERR_FILENO);
                ::close(slave);
            });
        }
        process.start(TestSupport::buildPath(QStringLiteral("src/app/shell/tessory")),
            { QStringLiteral("--headless"), QStringLiteral("--input"), QStringLiteral("stdout"),
                QStringLiteral("--lan-port"), QString::number(TestSupport::freeTcpPort()) });
        EXPECT_TRUE(process.waitForStarted(10000));
        QByteArray output;
        // Collects on every round and is done once both APP and the browser heading have turned
        // up.
        const bool printed = TestSupport::waitUntil([&] {
            if (onTerminal) {
                char buffer[4096];
                // The master does not block: with nothing to read it returns -1, which ends this
                // loop and gives the turn back to waitUntil().
                for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;)
                    output.append(buffer, n);
            } else {
                output += process.readAllStandardError();
            }
            return output.contains("APP") && output.contains("[浏览器]");
        });
        EXPECT_TRUE(printed) << output.constData();
        // The program keeps running after it has printed, so it is ended here.
        process.kill();
        process.waitForFinished(5000);
        // Closed after the process has ended, so that the program has a terminal to write to for
        // as long as it lives.
        if (master >= 0)
            ::close(master);
        return QString::fromUtf8(output);
    }
};

TEST_F(TerminalPairingCode, OnATerminalTheCodeScansOnDarkAndLightBackgrounds)
{
    const QString output = pairingOutput(true);
    const QStringList lines = codeLines(output);
    // So few lines mean that no code was found under the heading; the whole output is then shown.
    ASSERT_GT(lines.size(), 10) << output.toStdString();
    for (const bool dark : { true, false }) {
        // The same lines are painted on both themes, so the drawing has to bring its own colours:
        // with the terminal's colours alone it would be inverted on one of them.
        const std::optional<QByteArray> payload = scan(TerminalScreen(dark).render(lines));
        ASSERT_TRUE(payload) << (dark ? "dark" : "light") << " background";
        EXPECT_TRUE(payload->contains("\"relayDeviceId\":\"pc_mac_")) << payload->constData();
    }
}

// The browser page's address carries its secret: a terminal shows it with its code, a file or a journal never gets it.
TEST_F(TerminalPairingCode, TheBrowserAddressIsShownOnATerminalOnly)
{
    // The child inherits this process's environment, so both look under the same XDG_CONFIG_HOME.
    const QString token = QString::fromLatin1(
        TestSupport::readFile(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Tessory/browser-token")))
                              .trimmed();
    const QString terminal = pairingOutput(true);
    // Makes sure that a whole token was read, since the checks below search for it.
    ASSERT_EQ(token.size(), 26) << terminal.toStdString();
    const std::optional<QByteArray> address
        = scan(TerminalScreen(true).render(codeLines(terminal, QStringLiteral("[浏览器]"))));
    ASSERT_TRUE(address) << terminal.toStdString();
    // Anchored at both ends: the scanned text is a numeric address, a port and the token after the
    // #, with nothing before or behind.
    EXPECT_TRUE(QString::fromUtf8(*address).contains(
        QRegularExpression(QStringLiteral("^http://[0-9.]+:[0-9]+/#") + token + u'$')))
        << address->constData();
    // The address also stands in the output as text, for those who would type it.
    EXPECT_TRUE(terminal.contains(QString::fromUtf8(*address)));

    const QString redirected = pairingOutput(false);
    EXPECT_TRUE(
        redirected.contains(QStringLiteral("[浏览器] 没有手机端时可用手机浏览器输入；它的地址含密钥，只在终端里显示")));
    // Searches the whole output, so the token may not turn up in any other line either.
    EXPECT_FALSE(redirected.contains(token));
}

TEST_F(TerminalPairingCode, RedirectedItStaysPlainText)
{
    const QString output = pairingOutput(false);
    // Covers all of the output, not just the code: one escape character anywhere fails it.
    EXPECT_FALSE(output.contains(u'\x1b'));
    const QStringList lines = codeLines(output);
    ASSERT_GT(lines.size(), 10) << output.toStdString();
    // Plain half blocks draw the light modules: they read where the terminal is dark.
    const std::optional<QByteArray> payload = scan(TerminalScreen(true).render(lines));
    ASSERT_TRUE(payload);
    // The same payload check as on a terminal: without colours the code still has to carry the
    // same kind of data.
    EXPECT_TRUE(payload->contains("\"relayDeviceId\":\"pc_mac_"));
}

} // namespace
