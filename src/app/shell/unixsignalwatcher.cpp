/*
 * Carries signals into the event loop through one process-wide pipe: the handler writes the signal
 * number as a byte, and a socket notifier wakes the watcher, which reads it and emits the matching
 * Qt signal.
 */
#include "app/shell/unixsignalwatcher.h"

#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

int signalPipe[2] = { -1, -1 };

void onSignal(int signalNumber)
{
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    // write() is async-signal-safe, unlike Qt calls or allocation. With a full pipe it fails
    // instead of blocking the interrupted thread.
    [[maybe_unused]] ssize_t written = ::write(signalPipe[1], &byte, 1);
}

} // namespace

bool UnixSignalWatcher::installHandlers()
{
    if (signalPipe[0] >= 0)
        return true;
    // The pipe must exist before the handlers that write to it. Non-blocking mode also ends the
    // read loop in readSignal; close-on-exec keeps the descriptors out of an executed program.
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction action { };
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGUSR2, &action, nullptr);
    return true;
}

UnixSignalWatcher::UnixSignalWatcher(QObject* parent)
    : QObject(parent)
{
    if (!installHandlers())
        return;
    // Level-triggered: a signal that came before this watcher is reported on the first event-loop turn.
    m_notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &UnixSignalWatcher::readSignal);
}

UnixSignalWatcher::~UnixSignalWatcher()
{
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGUSR2, SIG_DFL);
}

void UnixSignalWatcher::readSignal()
{
    unsigned char byte = 0;
    // Several signals may be waiting, so drain the pipe until a read finds it empty.
    while (::read(signalPipe[0], &byte, 1) == 1) {
        if (byte == SIGUSR2)
            Q_EMIT restartRequested();
        else
            Q_EMIT terminationRequested(byte);
    }
}
