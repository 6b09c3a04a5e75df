#include "app/shell/commandlineoptions.h"
#include "app/shell/phonecommandclient.h"
#include "app/shell/resetreceiptscommand.h"
#include "app/shell/runninginstance.h"
#include "app/shell/tessoryapplication.h"
#include "app/shell/unixsignalwatcher.h"
#include "config/appconfig.h"
#include "delivery/singleinstancelock.h"
#include "diagnostics/logbuffer.h"
#include "platform/inputbackendfactory.h"
#include "platform/wayland/waylandconnection.h"
#include "platform/x11/x11display.h"
#include "tessoryversion.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>

#include <cstdio>
#include <malloc.h>
#include <memory>

namespace {

void printTo(FILE* stream, const QString& text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

QStringList argumentList(int argc, char** argv)
{
    QStringList list;
    for (int i = 0; i < argc; ++i)
        list.append(QString::fromLocal8Bit(argv[i]));
    return list;
}

} // namespace

int main(int argc, char** argv)
{
    const auto parsed = CommandLineOptions::parse(argumentList(argc, argv));
    if (const QString* error = std::get_if<QString>(&parsed)) {
        printTo(stderr, QStringLiteral("tessory: ") + *error + QStringLiteral("\nTry 'tessory --help'.\n"));
        return 2;
    }
    const CommandLineOptions options = std::get<CommandLineOptions>(parsed);
    if (options.showHelp) {
        printTo(stdout, CommandLineOptions::helpText());
        return 0;
    }
    if (options.showVersion) {
        printTo(stdout, QStringLiteral("tessory " TESSORY_VERSION "\n"));
        return 0;
    }

    if (options.resetReceipts)
        return resetReceiptsCommand(argc, argv);
    if (options.phoneCommand)
        return runPhoneCommand(*options.phoneCommand, argc, argv);

    UnixSignalWatcher::installHandlers();
    // A big text passes through a few buffers of a mebibyte or two. Left to the defaults, each is a fresh mapping
    // whose pages are faulted in and handed back, a third of such a text's cost; from the heap they are reused.
    // The trim threshold bounds what an idle process keeps.
    mallopt(M_MMAP_THRESHOLD, 8 << 20);
    mallopt(M_TRIM_THRESHOLD, 16 << 20);

    bool headless = options.headless;
    const bool waylandSession = waylandSessionRunning();
    X11DisplayProbe display;
    if (!headless || options.input == CommandLineOptions::Input::Auto
        || options.input == CommandLineOptions::Input::X11)
        display = probeX11Display();
    if (!headless && !display.reachable && !(waylandSession && WaylandConnection::canConnect())) {
        headless = true;
        printTo(stderr, QStringLiteral("[App] 没有可用的图形显示，以终端界面运行\n"));
    }
    const InputChoice input = chooseInput(options.input);

    if (!acquireSingleInstanceLock()) {
        printTo(stderr, QStringLiteral("[App] Tessory 已在运行，本实例退出\n"));
        // A person starting it again wants to see it; a login start or a terminal run does not.
        if (!options.autostart && !headless) {
            QCoreApplication bus(argc, argv);
            RunningInstance::showMainWindow();
        }
        return 0;
    }

    std::unique_ptr<QCoreApplication> app;
    if (headless && input.input == CommandLineOptions::Input::X11 && display.reachable) {
        // No windows, but the X11 backend pastes through the clipboard, whose selection owner needs a GUI
        // application on the same display.
        qputenv("QT_QPA_PLATFORM", "xcb");
        app = std::make_unique<QGuiApplication>(argc, argv);
    } else if (headless) {
        // Nothing here needs GLib's main loop, and Qt's own wakes a thread once for any number of posted events,
        // where GLib's writes its wake-up for each: several system calls less for every text.
        qputenv("QT_NO_GLIB", "1");
        app = std::make_unique<QCoreApplication>(argc, argv);
    } else {
        // In a Wayland session the windows are the compositor's own (XTest forced there types into X11 windows,
        // so those windows stay on Xwayland); in an X11 session typing goes through XTest on the same display.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM",
                waylandSession && input.input != CommandLineOptions::Input::X11 ? "wayland;xcb" : "xcb");
        app = std::make_unique<QApplication>(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
    }
    QCoreApplication::setApplicationName(QStringLiteral("Tessory"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TESSORY_VERSION));

    // Created on the main thread, before any service can reach them from its own.
    AppConfig::shared();
    LogBuffer::shared();

    TessoryApplication tessory(options, input, headless);
    UnixSignalWatcher signalWatcher;
    QObject::connect(
        &signalWatcher, &UnixSignalWatcher::terminationRequested, &tessory, &TessoryApplication::requestQuit);
    QObject::connect(
        &signalWatcher, &UnixSignalWatcher::restartRequested, &tessory, &TessoryApplication::requestRestart);
    tessory.start();
    return app->exec();
}
