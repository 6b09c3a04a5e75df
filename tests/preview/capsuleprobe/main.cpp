#include "preview/inputpreviewmessage.h"
#include "preview/inputpreviewpanel.h"
#include "preview/liveinputoverlay.h"
#include "preview/liveinputpreviewview.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <QPainter>
#include <QPalette>
#include <QPlainTextEdit>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unistd.h>

namespace {

// A text field that mirrors what it receives into a file, in a light or dark palette.
int runField(const QString& output, bool dark)
{
    if (dark) {
        QPalette palette;
        palette.setColor(QPalette::Base, QColor(30, 30, 30));
        palette.setColor(QPalette::Window, QColor(30, 30, 30));
        palette.setColor(QPalette::Text, QColor(230, 230, 230));
        QApplication::setPalette(palette);
    }
    QPlainTextEdit field;
    field.setWindowTitle(QStringLiteral("field"));
    field.setFrameShape(QFrame::NoFrame);
    QObject::connect(&field, &QPlainTextEdit::textChanged, [&] {
        QFile file(output);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(field.toPlainText().toUtf8());
    });
    field.show();
    field.setFocus();
    return QApplication::exec();
}

// The preview capsule showing a text, kept alive until the process ends. Standard input takes "hide" and
// "show TEXT"; once the capsule has settled after each, a line on standard output says what it shows.
int runCapsule(const QString& firstText, bool listening, const QString& reference, int referenceScale)
{
    LiveInputOverlay overlay;
    overlay.setReduceMotion([] { return true; });
    QString text = firstText;
    qint64 sequence = 0;
    const auto send = [&] { overlay.show({ QStringLiteral("probe"), ++sequence, text, true, listening }); };
    const auto report = [&] {
        QTimer::singleShot(3000, [&] {
            if (overlay.isShown() && !reference.isEmpty()) {
                // The same drawing into an image of our own, for the test to hold against the screen.
                const int width = int(std::lround(overlay.width()));
                QImage image(width * referenceScale, LiveInputPreviewView::panelHeight * referenceScale,
                    QImage::Format_ARGB32_Premultiplied);
                image.setDevicePixelRatio(referenceScale);
                image.fill(Qt::transparent);
                QPainter painter(&image);
                overlay.panel()->content()->render(painter, width);
                painter.end();
                image.save(reference);
            }
            if (overlay.isShown())
                std::printf("shown layer-shell=%d width=%ld offset=%.17g\n", overlay.usesLayerShell() ? 1 : 0,
                    std::lround(overlay.width()), overlay.offset());
            else
                std::printf("hidden\n");
            std::fflush(stdout);
        });
    };
    send();
    report();
    // The preview ends 12 seconds after the last message; a phone still dictating keeps sending.
    QTimer keepAlive;
    QObject::connect(&keepAlive, &QTimer::timeout, [&] {
        if (overlay.isShown())
            send();
    });
    keepAlive.start(4000);

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char line[4096];
        if (!std::fgets(line, sizeof line, stdin)) {
            input.setEnabled(false);
            return;
        }
        const QString command = QString::fromUtf8(line).trimmed();
        if (command == QLatin1String("hide")) {
            overlay.hide();
        } else if (command.startsWith(QLatin1String("show "))) {
            text = command.mid(5);
            send();
        }
        report();
    });
    return QApplication::exec();
}

} // namespace

// tessory-capsule-probe --field FILE [--dark] | --capsule TEXT [--listening] [--reference FILE [--reference-scale N]]:
// the two sides of the preview's desktop tests on Wayland: a focused field that must keep the focus, and the capsule
// floating above it.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption field(
        QStringLiteral("field"), QStringLiteral("Mirror typed text to FILE."), QStringLiteral("FILE"));
    const QCommandLineOption dark(QStringLiteral("dark"), QStringLiteral("Dark palette for the field."));
    const QCommandLineOption capsule(
        QStringLiteral("capsule"), QStringLiteral("Show the capsule."), QStringLiteral("TEXT"));
    const QCommandLineOption listening(QStringLiteral("listening"), QStringLiteral("The phone is listening."));
    const QCommandLineOption reference(QStringLiteral("reference"),
        QStringLiteral("Write the capsule's drawing to FILE after each change."), QStringLiteral("FILE"));
    const QCommandLineOption referenceScale(QStringLiteral("reference-scale"),
        QStringLiteral("Draw the reference for an output of this scale."), QStringLiteral("N"), QStringLiteral("1"));
    parser.addOptions({ field, dark, capsule, listening, reference, referenceScale });
    parser.process(app);
    if (parser.isSet(field))
        return runField(parser.value(field), parser.isSet(dark));
    if (parser.isSet(capsule))
        return runCapsule(parser.value(capsule), parser.isSet(listening), parser.value(reference),
            std::max(parser.value(referenceScale).toInt(), 1));
    parser.showHelp(2);
}
