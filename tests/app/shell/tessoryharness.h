#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

// The real tessory binary, started with the test's own isolated environment. Standard output and standard error
// go to files, so that an instance that the one under test hands over to can keep writing after it has gone.
// Unless told otherwise, it starts with the simulator phone (tessory-phone, as runPhone describes it) among its
// trusted phones, as after the user allowed it once: tests of delivery need no answer to a request.
class TessoryHarness {
public:
    explicit TessoryHarness(QString directory, QString program = QString());
    ~TessoryHarness();

    bool start(const QStringList& arguments);
    // Replaces the environment of the next start (by default: the test's own, without a display).
    void setEnvironment(const QProcessEnvironment& environment) { m_environment = environment; }
    // Adjusts the process just before each start: another user's credentials, for instance.
    void setPreparation(std::function<void(QProcess&)> prepare) { m_prepare = std::move(prepare); }
    // Whether the next starts find the simulator phone trusted (default true); trust tests start without it.
    void setTrustSimulator(bool trust) { m_trustSimulator = trust; }
    // Waits until the standard error holds the text (at least count times).
    bool waitForError(const QString& text, int count = 1, int timeoutMs = 15000) const;
    QString errorText() const;
    QByteArray outputBytes() const;
    qint64 pid() const { return m_process ? m_process->processId() : 0; }
    bool isRunning() const { return m_process && m_process->state() != QProcess::NotRunning; }
    // SIGTERM, then the exit code (or -1 when it had to be killed).
    int terminate();
    bool waitForExit(int timeoutMs = 15000);
    int exitCode() const { return m_process ? m_process->exitCode() : -1; }
    void kill();

    static QProcessEnvironment environment();
    static QString program();
    // The simulator phone's name as runPhone gives it.
    static QString simulatorName() { return QStringLiteral("tessory-phone"); }
    // Writes the trusted-phones file with the simulator in it, as the user and with the environment an instance
    // gets (prepare may switch to another user); an existing file is left as it is.
    static bool trustSimulator(
        const QProcessEnvironment& environment, const std::function<void(QProcess&)>& prepare = {});

private:
    QString m_directory;
    QString m_program;
    QProcessEnvironment m_environment;
    std::function<void(QProcess&)> m_prepare;
    bool m_trustSimulator = true;
    std::unique_ptr<QProcess> m_process;
};

// One run of tessory-phone: its exit status and its standard output (one JSON line per message received).
struct PhoneRun {
    int exitCode = -1;
    QString output;
    bool delivered() const { return exitCode == 0 && output.contains(QStringLiteral("\"status\":\"delivered\"")); }
    bool failed() const { return exitCode == 1 && output.contains(QStringLiteral("\"status\":\"failed\"")); }
};
// The phone describes itself as the simulator (--name tessory-phone) unless the arguments name it otherwise.
PhoneRun runPhone(const QStringList& arguments, int timeoutMs = 20000);

// Kills a process that is not our child (an instance started by a restart hand-off) and waits until it is gone.
bool terminateForeignProcess(qint64 pid, int timeoutMs = 10000);
