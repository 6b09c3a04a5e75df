/*
 * Sends a byte array down a pipe without blocking the caller. One write attempt runs at once, and
 * if bytes remain, a notifier on the event loop resumes from the shared progress counter as the
 * pipe drains. The destructor closes the descriptor, so deleting the writer is what shows the
 * reader the end of the data.
 */
#include "platform/wayland/waylandselectionwriter.h"

#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

void WaylandSelectionWriter::start(int fd, const QByteArray& bytes)
{
    // A reader that closes its end early must cost a failed write, not the process.
    static const bool sigpipeIgnored = [] {
        std::signal(SIGPIPE, SIG_IGN);
        return true;
    }();
    Q_UNUSED(sigpipeIgnored);
    auto* writer = new WaylandSelectionWriter(fd, bytes);
    // Empty data also ends here: the write loop has nothing to do, and the pipe is closed straight
    // away.
    if (writer->writeSome()) {
        delete writer;
        return;
    }
    writer->m_notifier = new QSocketNotifier(fd, QSocketNotifier::Write, writer);
    connect(writer->m_notifier, &QSocketNotifier::activated, writer, [writer] {
        if (writer->writeSome())
            writer->deleteLater();
    });
    writer->m_timeout = new QTimer(writer);
    writer->m_timeout->setSingleShot(true);
    connect(writer->m_timeout, &QTimer::timeout, writer, &QObject::deleteLater);
    writer->m_timeout->start(writeTimeoutMs);
}

WaylandSelectionWriter::WaylandSelectionWriter(int fd, const QByteArray& bytes)
    : m_fd(fd)
    , m_bytes(bytes)
{
    // Without O_NONBLOCK a full pipe would block write() instead of returning EAGAIN.
    fcntl(m_fd, F_SETFL, fcntl(m_fd, F_GETFL) | O_NONBLOCK);
}

WaylandSelectionWriter::~WaylandSelectionWriter()
{
    // Child objects are destroyed after this body, so the notifier must stop watching the
    // descriptor before it is closed.
    if (m_notifier)
        m_notifier->setEnabled(false);
    close(m_fd);
}

bool WaylandSelectionWriter::writeSome()
{
    while (m_written < m_bytes.size()) {
        const ssize_t n = write(m_fd, m_bytes.constData() + m_written, size_t(m_bytes.size() - m_written));
        if (n > 0) {
            // Progress restarts the timeout, which therefore limits a stall and not the whole
            // transfer. The first attempt runs before the timer exists.
            m_written += n;
            if (m_timeout)
                m_timeout->start(writeTimeoutMs);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // Full pipe: wait for room. Anything else (the reader left): give up.
            return !(n < 0 && errno == EAGAIN);
        }
    }
    return true;
}
