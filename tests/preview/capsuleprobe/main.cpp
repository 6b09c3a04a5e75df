#include "preview/inputpreviewmessage.h"
#include "preview/liveinputoverlay.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <QPalette>
#include <QPlainTextEdit>
#include <QTimer>

#include <cstdio>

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

// The preview capsule showing a text, kept alive until the process is ended; says on standard output how it draws.
int runCapsule(const QString& text, bool listening)
{
    LiveInputOverlay overlay;
    overlay.setReduceMotion([] { return true; });
    qint64 sequence = 0;
    const auto send = [&] { overlay.show({ QStringLiteral("probe"), ++sequence, text, true, listening }); };
    send();
    // The preview ends 12 seconds after the last message; a phone still dictating keeps sending.
    QTimer keepAlive;
    QObject::connect(&keepAlive, &QTimer::timeout, send);
    keepAlive.start(4000);
    // Once the width has settled, say so.
    QTimer::singleShot(1500, [&] {
        std::printf("shown layer-shell=%d width=%d\n", overlay.usesLayerShell() ? 1 : 0, int(overlay.width() + 0.5));
        std::fflush(stdout);
    });
    return QApplication::exec();
}

} // namespace

// tessory-capsule-probe --field FILE [--dark] | --capsule TEXT [--listening]: the two sides of the preview's
// desktop tests on Wayland: a focused field that must keep the focus, and the capsule floating above it.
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
    parser.addOptions({ field, dark, capsule, listening });
    parser.process(app);
    if (parser.isSet(field))
        return runField(parser.value(field), parser.isSet(dark));
    if (parser.isSet(capsule))
        return runCapsule(parser.value(capsule), parser.isSet(listening));
    parser.showHelp(2);
}
