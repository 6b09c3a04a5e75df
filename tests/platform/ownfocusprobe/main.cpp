#include "platform/wayland/unknownfocus.h"

#include <QApplication>
#include <QLineEdit>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

// tessory_ownfocus_probe: a window of its own; each line on standard input is answered with what the unknown-focus
// reader says at that moment ("own=1 known=1"), so a test can move the focus around it through the compositor.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QLineEdit field;
    field.setWindowTitle(QStringLiteral("own focus probe"));
    field.resize(400, 100);
    field.show();
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char line[64];
        const ssize_t n = ::read(STDIN_FILENO, line, sizeof line);
        if (n <= 0) {
            QCoreApplication::quit();
            return;
        }
        const FrontmostApp app = unknownFocus();
        std::printf("own=%d known=%d\n", app.isOwn ? 1 : 0, app.focusKnown ? 1 : 0);
        std::fflush(stdout);
    });
    return app.exec();
}
