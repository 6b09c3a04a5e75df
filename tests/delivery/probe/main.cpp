#include "probewindow.h"

#include <QApplication>
#include <QCommandLineParser>

// tessory-probe --output FILE [--busy-ms N]: a focused text field for the delivery tests.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption output(
        QStringLiteral("output"), QStringLiteral("File that mirrors the text."), QStringLiteral("FILE"));
    const QCommandLineOption busy(QStringLiteral("busy-ms"), QStringLiteral("Cost of every key press."),
        QStringLiteral("MS"), QStringLiteral("0"));
    parser.addOptions({ output, busy });
    parser.process(app);

    ProbeWindow window(parser.value(output), parser.value(busy).toInt());
    window.setWindowTitle(QStringLiteral("probe"));
    window.resize(600, 400);
    window.show();
    // Without a window manager nothing hands out the focus: the window takes it itself.
    window.activateWindow();
    window.raise();
    window.setFocus();
    return app.exec();
}
