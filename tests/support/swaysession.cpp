/*
 * Runs a headless sway with Xwayland in a directory of its own below /tmp and starts programs
 * inside it. Under root, sway and its programs run as a separate unprivileged user, so directories
 * are handed to that user and some programs have to be copied. start() settles the user, lays out
 * the directories, starts sway and learns its socket and display names, which environment() passes
 * on to clients. Programs from launch() stay until stop(), while run() waits for the end and
 * returns the output.
 */
#include "support/swaysession.h"

#include "support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Runs in the forked child before exec: only async-signal-safe calls. The death signal comes last because a
// change of credentials clears it.
void becomeUser(bool switchUser, uid_t uid, gid_t gid, bool ownSession)
{
    // Makes sway the leader of a process group whose id is its own pid. stop() signals that group,
    // and xwaylandProcessId() searches it.
    if (ownSession)
        ::setsid();
    if (switchUser) {
        // The groups have to change first, because after setuid() the process may no longer do so.
        // If a step fails the child exits with 126 rather than run the program as root.
        if (::setgroups(1, &gid) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
            ::_exit(126);
    }
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
}

// Searches the tree depth first and returns the focused node's pid. 0 means that nothing has the
// focus or that the focused node has no pid, such as an empty workspace.
qint64 focusedPidIn(const QJsonObject& node)
{
    if (node.value(QStringLiteral("focused")).toBool())
        return node.value(QStringLiteral("pid")).toInteger();
    // sway lists floating windows apart from tiled ones, so both lists have to be searched.
    for (const char* children : { "nodes", "floating_nodes" }) {
        for (const QJsonValue& child : node.value(QLatin1String(children)).toArray()) {
            if (const qint64 pid = focusedPidIn(child.toObject()))
                return pid;
        }
    }
    return 0;
}

} // namespace

SwaySession::~SwaySession()
{
    stop();
}

bool SwaySession::prepareUser()
{
    // Only root can change to another user. Otherwise the session runs as the current one, and the
    // chown() in makeDirectory() sets the ids the directory already has.
    if (::geteuid() != 0) {
        m_switchUser = false;
        m_uid = ::geteuid();
        m_gid = ::getegid();
        return true;
    }
    m_switchUser = true;
    const auto lookUp = [this] {
        const passwd* entry = ::getpwnam(userName);
        if (!entry)
            return false;
        // Copied at once, since the next getpwnam() may overwrite the entry.
        m_uid = entry->pw_uid;
        m_gid = entry->pw_gid;
        return true;
    };
    if (lookUp())
        return true;
    // Test binaries run in parallel: another one may be creating the user at this moment.
    QProcess useradd;
    // Found where Debian puts it even when the test runs with a PATH without the sbin directories.
    const QString program = QFile::exists(QStringLiteral("/usr/sbin/useradd")) ? QStringLiteral("/usr/sbin/useradd")
                                                                               : QStringLiteral("useradd");
    useradd.start(program,
        { QStringLiteral("--system"), QStringLiteral("--no-create-home"), QStringLiteral("--home-dir"),
            QStringLiteral("/nonexistent"), QStringLiteral("--shell"), QStringLiteral("/usr/sbin/nologin"),
            QString::fromLatin1(userName) });
    // The exit code is not checked: useradd also fails when another process was quicker, and then
    // the lookup still finds the user. The repeated lookup leaves time for that other process to
    // finish.
    useradd.waitForFinished(30000);
    if (TestSupport::waitUntil(lookUp, 10000))
        return true;
    m_error = QStringLiteral("cannot create the user %1: %2")
                  .arg(QString::fromLatin1(userName), QString::fromLocal8Bit(useradd.readAllStandardError()));
    return false;
}

// Makes one directory, or takes over an existing one, for the session's user alone. chmod()
// follows because an existing directory may have another mode. The parent has to exist already.
bool SwaySession::makeDirectory(const QString& path) const
{
    const QByteArray local = path.toLocal8Bit();
    if (::mkdir(local.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    return ::chmod(local.constData(), 0700) == 0 && ::chown(local.constData(), m_uid, m_gid) == 0;
}

bool SwaySession::start(const QSize& outputSize)
{
    // A second start() begins from nothing: the earlier clients, sway and directory go first.
    stop();
    m_error.clear();
    if (!prepareUser())
        return false;
    // Xwayland's socket directory must be there, shared and sticky, before an unprivileged sway would make its own.
    if (m_switchUser && ::mkdir("/tmp/.X11-unix", 01777) == 0)
        ::chmod("/tmp/.X11-unix", 01777);
    // Below /tmp, not the test's TMPDIR: that one is private to the test's own user.
    QByteArray pattern("/tmp/tessory-sway-XXXXXX");
    // mkdtemp() writes the unique name over the X's in the buffer itself, so pattern holds the
    // real path afterwards.
    if (!::mkdtemp(pattern.data())) {
        m_error = QStringLiteral("cannot create a temporary directory");
        return false;
    }
    m_root = QString::fromLocal8Bit(pattern);
    // Parents come before their children, since makeDirectory() creates a single level.
    for (const QString& directory : { m_root, runtimeDirectory(), workDirectory(), m_root + QStringLiteral("/home"),
             m_root + QStringLiteral("/home/.config"), m_root + QStringLiteral("/home/.local"),
             m_root + QStringLiteral("/home/.local/share"), m_root + QStringLiteral("/home/.local/state"),
             m_root + QStringLiteral("/home/.cache"), m_root + QStringLiteral("/tmp") }) {
        if (!makeDirectory(directory)) {
            m_error = QStringLiteral("cannot prepare %1").arg(directory);
            return false;
        }
    }

    // sway runs `exec` lines once its sockets and Xwayland's display are up and exports them to the child: that
    // child tells us where they are.
    const QString ready = m_root + QStringLiteral("/ready");
    // "force" starts Xwayland without waiting for a first X11 client. The exec line writes a .part
    // file and then renames it, so once the ready file exists it holds all three lines.
    const QByteArray config = QStringLiteral("xwayland force\n"
                                             "output * mode %1x%2 position 0 0\n"
                                             "focus_follows_mouse no\n"
                                             "exec sh -c 'printf \"%s\\n%s\\n%s\\n\" \"$WAYLAND_DISPLAY\" "
                                             "\"$DISPLAY\" \"$SWAYSOCK\" > %3.part && mv %3.part %3'\n")
                                  .arg(outputSize.width())
                                  .arg(outputSize.height())
                                  .arg(ready)
                                  .toUtf8();
    const QString configPath = m_root + QStringLiteral("/sway.config");
    if (!TestSupport::writeFile(configPath, config)) {
        m_error = QStringLiteral("cannot write the sway configuration");
        return false;
    }

    // Built from nothing rather than from the test's environment, so settings of a surrounding
    // desktop do not reach sway. The headless backend needs no screen, and pixman renders without
    // graphics hardware.
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH", QStringLiteral("/usr/bin:/bin")));
    env.insert(QStringLiteral("HOME"), m_root + QStringLiteral("/home"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDirectory());
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    env.insert(QStringLiteral("WLR_BACKENDS"), QStringLiteral("headless"));
    env.insert(QStringLiteral("WLR_LIBINPUT_NO_DEVICES"), QStringLiteral("1"));
    env.insert(QStringLiteral("WLR_RENDERER"), QStringLiteral("pixman"));
    m_sway.setProcessEnvironment(env);
    m_sway.setStandardOutputFile(m_root + QStringLiteral("/sway.log"));
    // Both streams share one file; Append keeps this one from truncating what the other has
    // written.
    m_sway.setStandardErrorFile(m_root + QStringLiteral("/sway.log"), QIODevice::Append);
    // Its own process group, so that stop() reaches Xwayland too.
    const bool switchUser = m_switchUser;
    const uid_t uid = m_uid;
    const gid_t gid = m_gid;
    m_sway.setChildProcessModifier([=] { becomeUser(switchUser, uid, gid, true); });
    m_sway.start(QStringLiteral("sway"), { QStringLiteral("--config"), configPath });
    if (!m_sway.waitForStarted(10000)) {
        m_error = QStringLiteral("sway did not start: ") + m_sway.errorString();
        return false;
    }
    // Also ends when sway exits, so a failed start is reported at once and not after 30 seconds.
    const bool up
        = TestSupport::waitUntil([&] { return QFile::exists(ready) || m_sway.state() == QProcess::NotRunning; }, 30000);
    const QStringList names = QString::fromUtf8(TestSupport::readFile(ready)).split(u'\n');
    // Three lines split into four parts, the last one empty after the final newline. An empty name
    // means that sway set no such variable, which counts as a failed start.
    if (!up || names.size() < 3 || names[0].isEmpty() || names[1].isEmpty() || names[2].isEmpty()) {
        // The log has to be read before stop(), which removes the directory it lies in.
        m_error = QStringLiteral("sway did not come up: ") + logText().right(2000);
        stop();
        return false;
    }
    m_waylandDisplay = names[0];
    m_x11Display = names[1];
    m_swaySocket = names[2];
    return true;
}

// Ends the clients first, then sway's whole group, then removes the directory. It may be called at
// any time, also twice or after a failed start, since parts that are not there are skipped.
void SwaySession::stop()
{
    for (const QPointer<QProcess>& client : std::as_const(m_clients)) {
        // A client deleted elsewhere leaves a null QPointer; it is skipped here, and deleting null
        // below does nothing.
        if (client && client->state() != QProcess::NotRunning) {
            client->kill();
            client->waitForFinished(5000);
        }
        delete client.data();
    }
    m_clients.clear();
    m_reachable.clear();
    if (m_sway.state() != QProcess::NotRunning) {
        // Kept before waiting, because processId() is 0 once sway has ended, and kill() with 0
        // would hit the test's own group.
        const pid_t group = pid_t(m_sway.processId());
        ::kill(-group, SIGTERM);
        if (!m_sway.waitForFinished(5000)) {
            ::kill(-group, SIGKILL);
            m_sway.waitForFinished(5000);
        }
        // Xwayland may outlive sway by a moment.
        ::kill(-group, SIGKILL);
    }
    // The check for an empty m_root matters: a QDir with an empty path means the current
    // directory. Any non-empty TESSORY_KEEP_TEST_DIRS leaves the directory and its log for
    // inspection.
    if (!m_root.isEmpty() && qEnvironmentVariableIsEmpty("TESSORY_KEEP_TEST_DIRS"))
        QDir(m_root).removeRecursively();
    m_root.clear();
    m_waylandDisplay.clear();
    m_x11Display.clear();
    m_swaySocket.clear();
}

// Scans /proc for a live process named Xwayland in sway's process group. Returns 0 when sway is
// not running or there is none.
qint64 SwaySession::xwaylandProcessId() const
{
    const qint64 sway = processId();
    if (sway <= 0)
        return 0;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (!numeric)
            continue;
        // "pid (comm) state ppid ...": the name may hold spaces, so read from its closing parenthesis.
        const QByteArray stat = TestSupport::readFile(QStringLiteral("/proc/%1/stat").arg(pid));
        const qsizetype close = stat.lastIndexOf(')');
        const qsizetype open = stat.indexOf('(');
        // Skips entries whose text has no name in parentheses, as when a process has ended since
        // the listing.
        if (open < 0 || close < open)
            continue;
        // Skipping ") " makes the state field 0, the parent 1 and the process group 2. "812
        // (Xwayland) S 1 790 790" gives S, 1, 790, 790, and the first 790 is compared with sway's
        // pid. A state of Z is a process that has ended but was not collected.
        const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
        // sway's child forks it off, so its parent is not sway: its process group is.
        if (stat.mid(open + 1, close - open - 1) == "Xwayland" && fields.size() > 2 && fields[2].toLongLong() == sway
            && fields[0] != "Z")
            return pid;
    }
    return 0;
}

// Kills Xwayland, but not before it has run for 6.5 seconds. Returns the killed process's id, or 0
// if there was none or the signal failed.
qint64 SwaySession::crashXwayland() const
{
    const qint64 pid = xwaylandProcessId();
    if (pid <= 0)
        return 0;
    // Field 22 of stat is the start in clock ticks since boot; /proc/uptime the seconds since boot.
    const QByteArray stat = TestSupport::readFile(QStringLiteral("/proc/%1/stat").arg(pid));
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    // The text after the name begins with field 3, so field 22 has index 19. At 100 ticks per
    // second, 50000 means a start 500 s after boot; with an uptime of 503 s, waitMs becomes 3500.
    const double started = fields.size() > 19 ? fields[19].toDouble() / double(::sysconf(_SC_CLK_TCK)) : 0.0;
    const double now = TestSupport::readFile(QStringLiteral("/proc/uptime")).split(' ').value(0).toDouble();
    const int waitMs = int((started + 6.5 - now) * 1000.0);
    // The condition is never true, so this is a pause of waitMs.
    if (waitMs > 0)
        TestSupport::waitUntil([] { return false; }, waitMs);
    return ::kill(pid_t(pid), SIGKILL) == 0 ? pid : 0;
}

// Useful only between start() and stop(), which clears the m_root that the path is built on.
QString SwaySession::logText() const
{
    return QString::fromUtf8(TestSupport::readFile(m_root + QStringLiteral("/sway.log")));
}

QProcessEnvironment SwaySession::environment() const
{
    // Unlike sway itself, clients inherit the test's environment, with the entries that tie them
    // to a desktop replaced or removed below.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString home = m_root + QStringLiteral("/home");
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_STATE_HOME"), home + QStringLiteral("/.local/state"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDirectory());
    env.insert(QStringLiteral("TMPDIR"), m_root + QStringLiteral("/tmp"));
    env.insert(QStringLiteral("WAYLAND_DISPLAY"), m_waylandDisplay);
    env.insert(QStringLiteral("DISPLAY"), m_x11Display);
    env.insert(QStringLiteral("SWAYSOCK"), m_swaySocket);
    env.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
    env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("sway"));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    // Points to a socket that does not exist, so a program cannot reach the session bus of whoever
    // runs the test. A test that needs a bus passes its own environment to launch().
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent"));
    // The test user's login shell is nologin: a terminal that fell back to it would close its window at once.
    env.insert(QStringLiteral("SHELL"), QStringLiteral("/bin/sh"));
    // Left in place, these could bind a program to the surrounding desktop or force a platform on
    // it.
    for (const char* name : { "QT_QPA_PLATFORM", "XAUTHORITY", "SESSION_MANAGER", "I3SOCK", "GDK_BACKEND" })
        env.remove(QString::fromLatin1(name));
    return env;
}

void SwaySession::prepare(QProcess& process, const QProcessEnvironment& environment) const
{
    // An environment without entries stands for the session's own.
    process.setProcessEnvironment(environment.isEmpty() ? this->environment() : environment);
    const bool switchUser = m_switchUser;
    const uid_t uid = m_uid;
    const gid_t gid = m_gid;
    // Runs only when the process is started, so it captures copies of the values. Clients get no
    // session of their own, and stop() kills them one by one.
    process.setChildProcessModifier([=] { becomeUser(switchUser, uid, gid, false); });
}

// The session owns the returned process: stop() kills and deletes it. If the program does not
// start, the result is null and nothing is kept.
QProcess* SwaySession::launch(const QString& program, const QStringList& arguments, const QProcessEnvironment& env)
{
    auto* process = new QProcess;
    prepare(*process, env);
    process->start(program, arguments);
    if (!process->waitForStarted(10000)) {
        delete process;
        return nullptr;
    }
    m_clients.append(process);
    return process;
}

// Runs a program to its end as the session's user. After a timeout the program is killed, and the
// result holds the output read so far with exitCode as Run sets it initially.
SwaySession::Run SwaySession::run(
    const QString& program, const QStringList& arguments, int timeoutMs, const QByteArray& input) const
{
    QProcess process;
    prepare(process);
    process.start(program, arguments);
    Run result;
    if (!process.waitForStarted(10000))
        return result;
    if (!input.isEmpty())
        process.write(input);
    // Closed even when there is no input, so a program that reads to the end of its input does not
    // wait for more.
    process.closeWriteChannel();
    // Keep reading while waiting: an output larger than the pipe would otherwise stall the program.
    const bool ended = TestSupport::waitUntil(
        [&] {
            result.output += process.readAllStandardOutput();
            result.error += process.readAllStandardError();
            return process.state() == QProcess::NotRunning;
        },
        timeoutMs);
    if (!ended) {
        process.kill();
        process.waitForFinished(5000);
        return result;
    }
    // Picks up whatever arrived after the last read inside the wait.
    result.output += process.readAllStandardOutput();
    result.error += process.readAllStandardError();
    // exitCode() means nothing after a crash, so -1 stands for that.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return result;
}

SwaySession::Run SwaySession::swaymsg(const QStringList& arguments) const
{
    return run(QStringLiteral("swaymsg"), arguments);
}

qint64 SwaySession::focusedPid() const
{
    const Run tree = swaymsg({ QStringLiteral("-t"), QStringLiteral("get_tree") });
    // A failed swaymsg gives 0, the same as no focused window.
    return tree.exitCode == 0 ? focusedPidIn(QJsonDocument::fromJson(tree.output).object()) : 0;
}

bool SwaySession::focus(qint64 pid, int timeoutMs) const
{
    return TestSupport::waitUntil(
        [&] {
            // Asked again on each round, because the window may not be there yet at the first
            // request. Success is judged by the tree and not by the command's exit code.
            swaymsg({ QStringLiteral("[pid=%1]").arg(pid), QStringLiteral("focus") });
            return focusedPid() == pid;
        },
        timeoutMs);
}

// Returns a path under which the session's user can run the program: the given one or a copy below
// m_root. Answers are remembered per path until stop(), so a program is tested and copied once. An
// empty string means that copying failed; it is not remembered.
QString SwaySession::reachableProgram(const QString& path)
{
    if (!m_switchUser)
        return path;
    if (const auto known = m_reachable.constFind(path); known != m_reachable.constEnd())
        return known.value();
    QString reachable = path;
    // The check runs as the session's user, so it also fails when that user may not enter one of
    // the directories above the program.
    if (run(QStringLiteral("test"), { QStringLiteral("-x"), path }).exitCode != 0) {
        // A directory per program: the copy keeps its name (Qt derives the application's name from it), and
        // programs of the same name from different directories do not meet.
        const QString bin = m_root + QStringLiteral("/bin");
        // The number of remembered paths rises with each new one, so two remembered copies never
        // share a directory. Programs that needed no copy count too, so numbers may be skipped.
        const QString directory = bin + u'/' + QString::number(m_reachable.size());
        if (!makeDirectory(bin) || !makeDirectory(directory))
            return QString();
        reachable = directory + u'/' + QFileInfo(path).fileName();
        if (!QFile::copy(path, reachable))
            return QString();
        ::chmod(reachable.toLocal8Bit().constData(), 0755);
        ::chown(reachable.toLocal8Bit().constData(), m_uid, m_gid);
    }
    m_reachable.insert(path, reachable);
    return reachable;
}
