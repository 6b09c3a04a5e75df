// tessory_bench_app_startup [--tessory PROGRAM] [RUNS]: starts `tessory` RUNS times (default 15) on a private Xvfb
// with a tray (trayer) and no window manager, each with fresh XDG folders that skip the first-run sheet, and
// measures from just before exec to the first frame of the main window on screen (the window mapped and most of it
// no longer the black root beneath it; polled every millisecond through its own X connection), each run beside a
// bare Qt window with one Chinese label started the same way. Then `tessory --headless` from exec to a connection
// accepted on its LAN port, 2 x RUNS times: without a session bus, and with one that never answers. Then starts it
// once more at login (--autostart, window hidden) and reads the CPU time it uses while idle over twenty seconds, and
// the same with the window shown.
#include "../benchsupport.h"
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

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <sys/prctl.h>
#include <unistd.h>
#include <vector>

namespace {

using BenchSupport::percentile;

// Port 0 makes the kernel pick an unused port, which is read back before the destructor closes the
// socket. Nothing holds the port after that, so each caller hands it straight to the program it
// starts next.
quint16 freePort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

// Returns a display name such as ":99", or an empty string when the pipe cannot be made or Xvfb
// reports nothing. With -displayfd the server picks a free number itself and writes it, with a
// newline, once it is ready for clients, so no extra wait is needed.
QString startXvfb(QProcess& xvfb)
{
    // Plain pipe() leaves both ends open across exec, which the child needs: it writes to fds[1]
    // by number.
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    xvfb.setProgram(QStringLiteral("Xvfb"));
    xvfb.setArguments(
        { QStringLiteral("-displayfd"), QString::number(fds[1]), QStringLiteral("-screen"), QStringLiteral("0"),
            QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-br") });
    // The kernel sends the child SIGTERM when its parent dies, so a benchmark that crashes leaves
    // no X server behind.
    xvfb.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    // The child has its copy of the write end once start() returns, so the parent closes its own.
    // If it stayed open, the read loop below would never see end of file when Xvfb exits without
    // writing a number.
    xvfb.start();
    ::close(fds[1]);
    QByteArray number;
    char c = 0;
    // Reads byte by byte up to the newline: '9', '9', '\n' gives ":99". A failed start ends the
    // loop before the first read.
    while (xvfb.waitForStarted(10000) && ::read(fds[0], &c, 1) == 1 && c != '\n')
        number.append(c);
    ::close(fds[0]);
    return number.isEmpty() ? QString() : u':' + QString::fromLatin1(number);
}

// The kernel completes the handshake as soon as the port is listening, so this succeeds even
// before the program gets round to accept(). A closed loopback port refuses at once, which keeps
// the polling interval short.
bool accepting(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// A session bus that takes connections and never answers them, as a stopped bus daemon does.
class SilentBus {
public:
    // There is no accept(): the kernel queues connections in the backlog, so a client's connect
    // succeeds and its wait for a reply goes on until the client gives up.
    explicit SilentBus(const QString& path)
        : m_path(QFile::encodeName(path))
    {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        qstrncpy(address.sun_path, m_path.constData(), sizeof address.sun_path);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_fd, 64);
    }
    // Closing a Unix socket leaves its file behind, so the path is removed separately.
    ~SilentBus()
    {
        ::close(m_fd);
        ::unlink(m_path.constData());
    }
    QString address() const { return QStringLiteral("unix:path=") + QFile::decodeName(m_path); }

private:
    // Kept in the file system's encoding, as the system calls need it; address() turns it back
    // into a QString.
    QByteArray m_path;
    int m_fd = -1;
};

// Returns minimum, median and maximum. The values are taken by copy, so sorting leaves the
// caller's run order alone. With an even count the upper middle value is the median: {4, 1, 3, 2}
// gives 1, 3, 4. The vector must not be empty.
std::array<double, 3> spread(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return { values.front(), values[values.size() / 2], values.back() };
}

// A mapped top-level window titled Tessory, or None.
Window findMainWindow(Display* display)
{
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    Window found = None;
    // Only direct children of the root are searched. That is enough because no window manager runs
    // here to wrap a top-level window in a frame of its own.
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        return None;
    for (unsigned int i = 0; i < count && found == None; ++i) {
        XWindowAttributes attributes;
        // IsViewable means that the window and all its ancestors are mapped, so a window that has
        // been created but not yet shown is passed over.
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
    // Reads the pixels back from the X server, so what counts is what has reached the screen and
    // not what the program believes it has drawn. The -br option given to Xvfb is what makes the
    // untouched background black.
    XImage* image
        = XGetImage(display, window, 0, 0, unsigned(attributes.width), unsigned(attributes.height), AllPlanes, ZPixmap);
    if (!image)
        return false;
    // Looks at every fourth pixel in both directions, so each sample stands for 16 pixels and a
    // poll stays cheap.
    long covered = 0;
    for (int y = 0; y < attributes.height; y += 4) {
        for (int x = 0; x < attributes.width; x += 4)
            covered += (XGetPixel(image, x, y) & 0xffffff) != 0 ? 1 : 0;
    }
    XDestroyImage(image);
    // True when more than half the window is not black. For 800 x 600 there are 200 x 150 = 30000
    // samples and 480000 pixels, so at least 15001 samples must be lit: 15001 x 32 = 480032.
    return covered * 16 * 2 > long(attributes.width) * attributes.height;
}

// Builds a child's environment with its own folders below home and writes the settings file there.
// The folder must outlive the process, so callers declare the QTemporaryDir before the QProcess
// and it is destroyed after it.
QProcessEnvironment environment(const QString& display, const QString& home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // No bus listens at this path, so a connection attempt fails at once and the desktop's real
    // session bus stays out of the measurement.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent"));
    for (const char* name :
        { "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "TMPDIR" }) {
        const QString path = home + u'/' + QString::fromLatin1(name);
        QDir().mkpath(path);
        // XDG_RUNTIME_DIR has to be accessible to its owner alone; the other folders simply get
        // the same mode.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        env.insert(QString::fromLatin1(name), path);
    }
    // The settings are on disk before this function returns, and so before the child is started
    // and its clock runs.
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

// Asks with SIGTERM, then kills after five seconds, so one hung process costs about seven seconds
// at most. Waiting also reaps the child before its QProcess goes away.
void stop(QProcess& process)
{
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(2000);
    }
}

// User plus system time used so far, in seconds, or -1 when the process has no stat file. With 100
// ticks per second, 150 user and 50 system ticks give 2.0.
double cpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    // The command name may itself contain spaces or brackets, so splitting starts after the last
    // ')' and the space behind it. The state, field 3, becomes index 0, which puts utime at index
    // 11.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    // utime and stime are fields 14 and 15 of the whole line, 12 and 13 after the command.
    return double(fields.value(11).toLongLong() + fields.value(12).toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

// The first three seconds let the work of starting up die down. The result is a share of one core:
// going from 1.20 s to 1.30 s of CPU time over 20 seconds is 0.5 %.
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
    QStringList args = app.arguments();
    QString program = QStringLiteral(TESSORY_PATH);
    // Both words are removed once read, so the run count is at index 1 whether or not the option
    // was given before it.
    if (const qsizetype at = args.indexOf(QStringLiteral("--tessory")); at > 0 && at + 1 < args.size()) {
        program = args.at(at + 1);
        args.remove(at, 2);
    }
    // Text that is not a number converts to 0 and is raised to 1, so spread() always has at least
    // one value.
    const int runs = args.size() > 1 ? std::max(1, args[1].toInt()) : 15;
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
    // waitForStarted() tells only that trayer was executed; the pause gives it time to set up its
    // tray before the first program looks for one.
    tray.waitForStarted(5000);
    QThread::msleep(500);

    // Exec to the first painted frame of a window titled Tessory, or -1.
    const auto firstFrame = [&](const QString& executable, const QStringList& arguments) -> double {
        QTemporaryDir home;
        QProcess process;
        process.setProcessEnvironment(environment(displayName, home.path()));
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        QElapsedTimer clock;
        // The clock starts before start(), so fork and exec are part of the figure.
        clock.start();
        process.start(executable, arguments);
        Window window = None;
        while (clock.elapsed() < 20000) {
            // Once the window is found its id is kept, and later rounds repeat only the paint
            // check.
            if (window == None)
                window = findMainWindow(display);
            if (window != None && painted(display, window))
                break;
            ::usleep(1000);
        }
        // Taken before stop(), so the time to shut down is not counted.
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        stop(process);
        // The next window must not be mistaken for this one.
        while (findMainWindow(display) != None)
            ::usleep(1000);
        // Reaching the limit gives -1 even if a window was found, since it was then never seen
        // painted in time.
        return window == None || ms >= 20000 ? -1 : ms;
    };
    std::vector<double> firstFrameMs, bareMs;
    for (int run = 0; run < runs; ++run) {
        const double ms = firstFrame(program,
            { QStringLiteral("--lan-port"), QString::number(freePort()), QStringLiteral("--input"),
                QStringLiteral("none") });
        // The bare window starts right after each run of the program, so both halves of a pair
        // meet the machine in much the same state.
        const double bare = firstFrame(QStringLiteral(BARE_WINDOW_PATH), {});
        if (ms < 0 || bare < 0) {
            std::fprintf(stderr, "run %d: no painted window\n", run + 1);
            return 1;
        }
        firstFrameMs.push_back(ms);
        bareMs.push_back(bare);
    }
    std::vector<double> ratios;
    // Ratios are formed pair by pair and their median taken afterwards, so the printed ratio can
    // differ from the ratio of the two medians. 300 ms beside 100 ms counts as 3.00.
    for (size_t i = 0; i < firstFrameMs.size(); ++i)
        ratios.push_back(firstFrameMs[i] / bareMs[i]);
    const auto ours = spread(firstFrameMs), bare = spread(bareMs), ratio = spread(ratios);
    std::printf("exec to first painted frame, %d runs (min / median / max): tessory %.0f / %.0f / %.0f ms, bare Qt "
                "window %.0f / %.0f / %.0f ms, ratio %.2f / %.2f / %.2f\n",
        runs, ours[0], ours[1], ours[2], bare[0], bare[1], bare[2], ratio[0], ratio[1], ratio[2]);

    QTemporaryDir busDirectory;
    SilentBus silentBus(busDirectory.filePath(QStringLiteral("bus")));
    for (const bool withSilentBus : { false, true }) {
        std::vector<double> listeningMs;
        for (int run = 0; run < 2 * runs; ++run) {
            QTemporaryDir home;
            QProcessEnvironment env = environment(QString(), home.path());
            // environment() always sets DISPLAY, so the empty entry is taken out again to give a
            // start with no display at all.
            env.remove(QStringLiteral("DISPLAY"));
            env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                withSilentBus ? silentBus.address() : QStringLiteral("unix:path=/nonexistent"));
            QProcess tessory;
            tessory.setProcessEnvironment(env);
            tessory.setStandardOutputFile(QProcess::nullDevice());
            tessory.setStandardErrorFile(QProcess::nullDevice());
            const quint16 port = freePort();
            QElapsedTimer clock;
            clock.start();
            tessory.start(program,
                { QStringLiteral("--headless"), QStringLiteral("--input"), QStringLiteral("stdout"),
                    QStringLiteral("--lan-port"), QString::number(port) });
            // A run that is not listening after 30 seconds is still recorded, at 30000 ms or more,
            // and shows up in the maximum and in the count over one second.
            while (!accepting(port) && clock.elapsed() < 30000)
                ::usleep(1000);
            listeningMs.push_back(double(clock.nsecsElapsed()) / 1e6);
            tessory.terminate();
            if (!tessory.waitForFinished(5000)) {
                tessory.kill();
                tessory.waitForFinished(2000);
            }
        }
        const auto listening = spread(listeningMs);
        const auto slow = std::count_if(listeningMs.begin(), listeningMs.end(), [](double ms) { return ms > 1000; });
        std::printf("headless exec to listening, %s, %d runs (min / median / max): %.0f / %.0f / %.0f ms; over 1 s: "
                    "%lld\n",
            withSilentBus ? "session bus that never answers" : "no session bus", 2 * runs, listening[0], listening[1],
            listening[2], qlonglong(slow));
    }

    for (const bool hidden : { true, false }) {
        QTemporaryDir home;
        QProcess tessory;
        tessory.setProcessEnvironment(environment(displayName, home.path()));
        tessory.setStandardOutputFile(QProcess::nullDevice());
        tessory.setStandardErrorFile(QProcess::nullDevice());
        QStringList arguments { QStringLiteral("--lan-port"), QString::number(freePort()) };
        if (hidden)
            arguments << QStringLiteral("--autostart");
        tessory.start(program, arguments);
        tessory.waitForStarted(10000);
        const double percent = idleCpuPercent(tessory, 20);
        std::printf("idle CPU over 20 s, window %s: %.2f %%\n", hidden ? "hidden" : "shown", percent);
        stop(tessory);
    }
    // The connection is closed before Xvfb stops, because Xlib ends the whole process when it uses
    // a connection whose server has gone. The tray, also a client of that server, is stopped first
    // for a clean end.
    XCloseDisplay(display);
    stop(tray);
    stop(xvfb);
    return 0;
}
