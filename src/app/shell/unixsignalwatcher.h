#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGINT and SIGTERM (quit) and SIGUSR2 (hand over to a fresh instance of the executable) into Qt signals on the
// thread that created the watcher (a self-pipe, since almost nothing is safe inside a signal handler).
class UnixSignalWatcher : public QObject {
    Q_OBJECT
public:
    explicit UnixSignalWatcher(QObject* parent = nullptr);
    ~UnixSignalWatcher() override;

    // Catches the signals from now on; ones that arrive before a watcher exists are kept for it.
    // Call it first thing, so that a signal during start-up is not fatal.
    static bool installHandlers();

Q_SIGNALS:
    void terminationRequested(int signalNumber);
    void restartRequested();

private:
    void readSignal();

    QSocketNotifier* m_notifier = nullptr;
};
