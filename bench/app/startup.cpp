// tessory_bench_app_startup [RUNS]: starts `tessory` RUNS times (default 15) on a private Xvfb with a tray (trayer)
// and no window manager, each with fresh XDG folders that skip the first-run sheet, and measures from just before exec
// to the first frame of the main window on screen (the window mapped and most of it no longer the black root beneath
// it; polled every millisecond through its own X connection). Then starts it once more at login (--autostart, window
// hidden) and reads the CPU time it uses while idle over twenty seconds, and the same with the window shown.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <sys/prctl.h>
#include <unistd.h>
#include <vector>

namespace {

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[index];
}

quint16 freePort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

QString startXvfb(QProcess& xvfb)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    xvfb.setProgram(QStringLiteral("Xvfb"));
    xvfb.setArguments(
        { QStringLiteral("-displayfd"), QString::number(fds[1]), QStringLiteral("-screen"), QStringLiteral("0"),
            QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-br") });
    xvfb.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    xvfb.start();
    ::close(fds[1]);
    QByteArray number;
    char c = 0;
    while (xvfb.waitForStarted(10000) && ::read(fds[0], &c, 1) == 1 && c != '\n')
        number.append(c);
    ::close(fds[0]);
    return number.isEmpty() ? QString() : u':' + QString::fromLatin1(number);
}

// A mapped top-level window titled Tessory, or None.
Window findMainWindow(Display* display)
{
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    Window found = None;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        return None;
    for (unsigned int i = 0; i < count && found == None; ++i) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable)
            continue;
        char* name = nullptr;
        if (XFetchName(display, children[i], &name) && name) {
            if (qstrcmp(name, "Tessory") == 0)
                found = children[i];
            XFree(name);
        }
    }
    if (children)
        XFree(children);
    return found;
}

// Most of the window no longer shows the black root window: the first frame has been put on screen.
bool painted(Display* display, Window window)
{
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes))
        return false;
    XImage* image
        = XGetImage(display, window, 0, 0, unsigned(attributes.width), unsigned(attributes.height), AllPlanes, ZPixmap);
    if (!image)
        return false;
    long covered = 0;
    for (int y = 0; y < attributes.height; y += 4) {
        for (int x = 0; x < attributes.width; x += 4)
            covered += (XGetPixel(image, x, y) & 0xffffff) != 0 ? 1 : 0;
    }
    XDestroyImage(image);
    return covered * 16 * 2 > long(attributes.width) * attributes.height;
}

QProcessEnvironment environment(const QString& display, const QString& home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent"));
    for (const char* name :
        { "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "TMPDIR" }) {
        const QString path = home + u'/' + QString::fromLatin1(name);
        QDir().mkpath(path);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        env.insert(QString::fromLatin1(name), path);
    }
    const QString config = env.value(QStringLiteral("XDG_CONFIG_HOME")) + QStringLiteral("/ParluneMac");
    QDir().mkpath(config);
    QFile file(config + QStringLiteral("/config.json"));
    if (file.open(QIODevice::WriteOnly)) {
        file.write(QJsonDocument(QJsonObject { { QStringLiteral("serverMode"), QStringLiteral("production") },
                                     { QStringLiteral("autoStart"), false }, { QStringLiteral("cloudEnabled"), false },
                                     { QStringLiteral("didAcknowledgeTrayReminder"), true },
                                     { QStringLiteral("hasReviewedLoginStartup"), true } })
                       .toJson());
    }
    return env;
}

void stop(QProcess& process)
{
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(2000);
    }
}

double cpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    // utime and stime are fields 14 and 15 of the whole line, 12 and 13 after the command.
    return double(fields.value(11).toLongLong() + fields.value(12).toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

double idleCpuPercent(QProcess& tessory, int seconds)
{
    QThread::sleep(3);
    const double before = cpuSeconds(tessory.processId());
    QThread::sleep(seconds);
    const double after = cpuSeconds(tessory.processId());
    return 100.0 * (after - before) / seconds;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 15;
    QProcess xvfb;
    const QString displayName = startXvfb(xvfb);
    Display* display = displayName.isEmpty() ? nullptr : XOpenDisplay(displayName.toLocal8Bit().constData());
    if (!display) {
        std::fprintf(stderr, "could not start Xvfb\n");
        return 1;
    }

    // A tray, so that a start at login really keeps the window away.
    QTemporaryDir trayHome;
    QProcess tray;
    tray.setProcessEnvironment(environment(displayName, trayHome.path()));
    tray.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    tray.start(QStringLiteral("trayer"),
        { QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"), QStringLiteral("right"),
            QStringLiteral("--widthtype"), QStringLiteral("request"), QStringLiteral("--height"),
            QStringLiteral("24") });
    tray.waitForStarted(5000);
    QThread::msleep(500);

    std::vector<double> firstFrameMs;
    for (int run = 0; run < runs; ++run) {
        QTemporaryDir home;
        QProcess tessory;
        tessory.setProcessEnvironment(environment(displayName, home.path()));
        tessory.setStandardOutputFile(QProcess::nullDevice());
        tessory.setStandardErrorFile(QProcess::nullDevice());
        QElapsedTimer clock;
        clock.start();
        tessory.start(QStringLiteral(TESSORY_PATH),
            { QStringLiteral("--lan-port"), QString::number(freePort()), QStringLiteral("--input"),
                QStringLiteral("none") });
        Window window = None;
        while (clock.elapsed() < 20000) {
            if (window == None)
                window = findMainWindow(display);
            if (window != None && painted(display, window))
                break;
            ::usleep(1000);
        }
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        if (window == None || ms >= 20000) {
            std::fprintf(stderr, "run %d: no painted window\n", run + 1);
            stop(tessory);
            return 1;
        }
        firstFrameMs.push_back(ms);
        stop(tessory);
    }
    std::printf("exec to first painted frame of the main window, %d runs: median %.0f ms, p90 %.0f ms, min %.0f ms, "
                "max %.0f ms\n",
        runs, percentile(firstFrameMs, 0.5), percentile(firstFrameMs, 0.9), percentile(firstFrameMs, 0.0),
        percentile(firstFrameMs, 1.0));

    for (const bool hidden : { true, false }) {
        QTemporaryDir home;
        QProcess tessory;
        tessory.setProcessEnvironment(environment(displayName, home.path()));
        tessory.setStandardOutputFile(QProcess::nullDevice());
        tessory.setStandardErrorFile(QProcess::nullDevice());
        QStringList arguments { QStringLiteral("--lan-port"), QString::number(freePort()) };
        if (hidden)
            arguments << QStringLiteral("--autostart");
        tessory.start(QStringLiteral(TESSORY_PATH), arguments);
        tessory.waitForStarted(10000);
        const double percent = idleCpuPercent(tessory, 20);
        std::printf("idle CPU over 20 s, window %s: %.2f %%\n", hidden ? "hidden" : "shown", percent);
        stop(tessory);
    }
    XCloseDisplay(display);
    stop(tray);
    stop(xvfb);
    return 0;
}
