#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGINT and SIGTERM into a Qt signal on the thread that created the watcher (a self-pipe, since
// almost nothing is safe inside a signal handler).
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

private:
    void readSignal();

    QSocketNotifier* m_notifier = nullptr;
};
