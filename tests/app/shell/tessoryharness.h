#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

// The real tessory binary, started with the test's own isolated environment. Standard output and standard error
// go to files, so that an instance that the one under test hands over to can keep writing after it has gone.
class TessoryHarness {
public:
    explicit TessoryHarness(QString directory, QString program = QString());
    ~TessoryHarness();

    bool start(const QStringList& arguments);
    // Replaces the environment of the next start (by default: the test's own, without a display).
    void setEnvironment(const QProcessEnvironment& environment) { m_environment = environment; }
    // Adjusts the process just before each start: another user's credentials, for instance.
    void setPreparation(std::function<void(QProcess&)> prepare) { m_prepare = std::move(prepare); }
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

private:
    QString m_directory;
    QString m_program;
    QProcessEnvironment m_environment;
    std::function<void(QProcess&)> m_prepare;
    std::unique_ptr<QProcess> m_process;
};

// One run of tessory-phone: its exit status and its standard output (one JSON line per message received).
struct PhoneRun {
    int exitCode = -1;
    QString output;
    bool delivered() const { return exitCode == 0 && output.contains(QStringLiteral("\"status\":\"delivered\"")); }
    bool failed() const { return exitCode == 1 && output.contains(QStringLiteral("\"status\":\"failed\"")); }
};
PhoneRun runPhone(const QStringList& arguments, int timeoutMs = 20000);

// Kills a process that is not our child (an instance started by a restart hand-off) and waits until it is gone.
bool terminateForeignProcess(qint64 pid, int timeoutMs = 10000);
