/*
 * Starts the application under test and a simulated phone as child processes, and ends them again.
 * A start first ends the previous instance, then seeds the trusted-phones file, then launches with
 * output sent to files. Tests follow progress by polling those files, since a successful start
 * only means the process exists. The simulator's default name is the one written to the trust
 * file, which ties the two programs together.
 */
#include "tessoryharness.h"

#include "support/testsupport.h"

#include <QDir>
#include <QFile>

#include <algorithm>

#include <cerrno>
#include <csignal>

// The environment is captured here, so variables the test changes later reach the instance only
// through setEnvironment.
TessoryHarness::TessoryHarness(QString directory, QString program)
    : m_directory(std::move(directory))
    , m_program(program.isEmpty() ? TessoryHarness::program() : std::move(program))
    , m_environment(environment())
{
    QDir().mkpath(m_directory);
}

TessoryHarness::~TessoryHarness()
{
    kill();
}

QProcessEnvironment TessoryHarness::environment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // No session bus: notifications are dropped instead of reaching the desktop running the tests.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent"));
    return env;
}

QString TessoryHarness::program()
{
    return TestSupport::buildPath(QStringLiteral("src/app/shell/tessory"));
}

bool TessoryHarness::trustSimulator(
    const QProcessEnvironment& environment, const std::function<void(QProcess&)>& prepare)
{
    const QByteArray file
        = QStringLiteral(R"({"version":1,"phones":[{"transport":"lan","name":"%1",)"
                         R"("manufacturer":"Tessory","model":"simulator",)"
                         R"("trustedAt":"2026-01-01T00:00:00.000Z","lastSeen":"2026-01-01T00:00:00.000Z"}]})")
              .arg(TessoryHarness::simulatorName())
              .toUtf8();
    QProcess writer;
    writer.setProcessEnvironment(environment);
    if (prepare)
        prepare(writer);
    // A shell child does the writing so that the file belongs to whichever user prepare selects.
    // The umask leaves it readable by that user alone, and an unset or empty XDG_DATA_HOME falls
    // back to ~/.local/share.
    writer.start(QStringLiteral("/bin/sh"),
        { QStringLiteral("-c"),
            QStringLiteral(R"(umask 077; d="${XDG_DATA_HOME:-$HOME/.local/share}/Tessory"; mkdir -p "$d" && )"
                           R"({ [ -e "$d/trusted-phones.json" ] || cat > "$d/trusted-phones.json"; })") });
    if (!writer.waitForStarted(10000))
        return false;
    writer.write(file);
    // cat reads until end of file, so the shell would not finish while this channel stayed open.
    writer.closeWriteChannel();
    return writer.waitForFinished(10000) && writer.exitCode() == 0;
}

bool TessoryHarness::start(const QStringList& arguments)
{
    kill();
    if (m_trustSimulator && !trustSimulator(m_environment, m_prepare))
        return false;
    m_process = std::make_unique<QProcess>();
    m_process->setProcessEnvironment(m_environment);
    if (m_prepare)
        m_prepare(*m_process);
    // Removing the old files gives this start fresh ones: earlier text can't satisfy waitForError,
    // and a surviving earlier instance keeps writing to its own unlinked file.
    QFile::remove(QDir(m_directory).filePath(QStringLiteral("stdout")));
    QFile::remove(QDir(m_directory).filePath(QStringLiteral("stderr")));
    m_process->setStandardOutputFile(QDir(m_directory).filePath(QStringLiteral("stdout")));
    m_process->setStandardErrorFile(QDir(m_directory).filePath(QStringLiteral("stderr")));
    m_process->start(m_program, arguments);
    return m_process->waitForStarted(10000);
}

QString TessoryHarness::errorText() const
{
    return QString::fromUtf8(TestSupport::readFile(QDir(m_directory).filePath(QStringLiteral("stderr"))));
}

QByteArray TessoryHarness::outputBytes() const
{
    return TestSupport::readFile(QDir(m_directory).filePath(QStringLiteral("stdout")));
}

bool TessoryHarness::waitForError(const QString& text, int count, int timeoutMs) const
{
    return TestSupport::waitUntil([&] { return errorText().count(text) >= count; }, timeoutMs);
}

bool TessoryHarness::waitForExit(int timeoutMs)
{
    return !m_process || TestSupport::waitUntil([&] { return m_process->state() == QProcess::NotRunning; }, timeoutMs);
}

int TessoryHarness::terminate()
{
    if (!isRunning())
        return exitCode();
    ::kill(pid_t(m_process->processId()), SIGTERM);
    if (!waitForExit()) {
        kill();
        return -1;
    }
    // Death by the signal itself counts as -1, so 0 means the program handled SIGTERM and exited
    // by itself.
    return m_process->exitStatus() == QProcess::NormalExit ? m_process->exitCode() : -1;
}

void TessoryHarness::kill()
{
    if (!isRunning())
        return;
    m_process->kill();
    m_process->waitForFinished(5000);
}

PhoneRun runPhone(const QStringList& arguments, int timeoutMs)
{
    QProcess phone;
    phone.setProcessEnvironment(TessoryHarness::environment());
    const bool named = arguments.contains(QStringLiteral("--name"))
        || std::any_of(arguments.begin(), arguments.end(),
            [](const QString& argument) { return argument.startsWith(QStringLiteral("--name=")); });
    phone.start(TestSupport::buildPath(QStringLiteral("tools/phone/tessory-phone")),
        named ? arguments : QStringList { QStringLiteral("--name"), TessoryHarness::simulatorName() } + arguments);
    // The defaults, -1 and no output, are returned on a failed start or a timeout, making
    // delivered() and failed() both false.
    PhoneRun run;
    if (!phone.waitForStarted(10000))
        return run;
    // Keep the event loop turning while waiting: the test may own other processes' pipes.
    if (!TestSupport::waitUntil([&] { return phone.state() == QProcess::NotRunning; }, timeoutMs)) {
        phone.kill();
        phone.waitForFinished(5000);
        return run;
    }
    run.exitCode = phone.exitStatus() == QProcess::NormalExit ? phone.exitCode() : -1;
    run.output = QString::fromUtf8(phone.readAllStandardOutput());
    return run;
}

bool terminateForeignProcess(qint64 pid, int timeoutMs)
{
    // To kill(), 0 or a negative pid means a process group or many processes, so such values must
    // not get through.
    if (pid <= 0)
        return true;
    ::kill(pid_t(pid), SIGTERM);
    const auto gone = [pid] {
        if (::kill(pid_t(pid), 0) != 0 && errno == ESRCH)
            return true;
        // An exited process keeps its pid until its parent reaps it, and signal 0 still succeeds.
        // Its stat line then reads like "1234 (name) Z 1", which counts as gone.
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        return stat.open(QIODevice::ReadOnly) && stat.readAll().contains(") Z");
    };
    if (TestSupport::waitUntil(gone, timeoutMs))
        return true;
    ::kill(pid_t(pid), SIGKILL);
    // The timeout applies afresh after SIGKILL, so the default 10000 ms can add up to about 20
    // seconds.
    return TestSupport::waitUntil(gone, timeoutMs);
}
