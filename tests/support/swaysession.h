#pragma once

#include <QHash>
#include <QList>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSize>
#include <QString>
#include <QStringList>

#include <sys/types.h>

// A private headless sway with Xwayland, for tests of Wayland delivery. sway refuses to run as root, so when the
// tests run as root (CI) the compositor and every client of it run as the unprivileged user "tessory-test",
// created on first use; otherwise they run as the current user. Everything lives below one temporary directory
// that user owns: the runtime directory with the sockets, a home, and a work directory for files the test reads.
// stop() (and the destructor) ends sway, Xwayland and every client started through launch().
class SwaySession {
public:
    SwaySession() = default;
    ~SwaySession();
    SwaySession(const SwaySession&) = delete;
    SwaySession& operator=(const SwaySession&) = delete;

    bool start(const QSize& outputSize = QSize(1280, 800));
    void stop();
    bool isRunning() const { return m_sway.state() != QProcess::NotRunning; }
    QString errorString() const { return m_error; }
    qint64 processId() const { return m_sway.processId(); }
    // The Xwayland that sway runs now (in sway's process group); 0 when there is none (sway starts and restarts it).
    qint64 xwaylandProcessId() const;
    // Kills that Xwayland as a crash would, once it has run long enough for sway to start another (wlroots restarts
    // only one that ran for more than five seconds). Returns the process id killed, 0 when none was running.
    qint64 crashXwayland() const;

    QString waylandDisplay() const { return m_waylandDisplay; }
    QString x11Display() const { return m_x11Display; }
    QString swaySocket() const { return m_swaySocket; }
    QString runtimeDirectory() const { return m_root + QStringLiteral("/runtime"); }
    // Writable by the session's user and readable by the test: output files of the clients.
    QString workDirectory() const { return m_root + QStringLiteral("/work"); }
    QString logText() const;

    // What a client of the session sees: the display variables, the runtime directory, a home and XDG directories
    // of its own, no session bus (notifications go nowhere).
    QProcessEnvironment environment() const;

    // Makes the process start as the session's user (with the given environment, by default environment()) and
    // end when the test process dies.
    void prepare(QProcess& process, const QProcessEnvironment& environment = QProcessEnvironment()) const;
    // Starts a client of the session; it is killed by stop() if still running. Null when it did not start.
    QProcess* launch(const QString& program, const QStringList& arguments,
        const QProcessEnvironment& environment = QProcessEnvironment());

    struct Run {
        int exitCode = -1;
        QByteArray output;
        QByteArray error;
    };
    // Runs a program in the session to its end (-1 when it crashed or ran past the limit).
    Run run(const QString& program, const QStringList& arguments, int timeoutMs = 10000,
        const QByteArray& input = QByteArray()) const;
    Run swaymsg(const QStringList& arguments) const;

    // Gives the keyboard focus to the window of the process, through sway, and waits until sway reports it.
    bool focus(qint64 pid, int timeoutMs = 10000) const;
    qint64 focusedPid() const;

    // A built program the session's user can run: the path itself when that user can reach it, else a copy in the
    // session's directory (a build tree below a home of mode 0700, for instance).
    QString reachableProgram(const QString& path);

    static constexpr const char* userName = "tessory-test";

private:
    bool prepareUser();
    bool makeDirectory(const QString& path) const;

    QProcess m_sway;
    QList<QPointer<QProcess>> m_clients;
    QHash<QString, QString> m_reachable;
    QString m_root;
    QString m_waylandDisplay;
    QString m_x11Display;
    QString m_swaySocket;
    QString m_error;
    bool m_switchUser = false;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
};
