#pragma once

#include <QByteArray>
#include <QObject>

class QSocketNotifier;
class QTimer;

// Hands one selection's bytes to a pasting client through the pipe it gave, without holding up the main thread:
// what the pipe does not take at once goes whenever it has room again. Closes the pipe and deletes itself when
// done, when the reader goes away, or when it stops reading for writeTimeoutMs.
class WaylandSelectionWriter final : public QObject {
    Q_OBJECT
public:
    static constexpr int writeTimeoutMs = 30000;

    // Takes ownership of fd.
    static void start(int fd, const QByteArray& bytes);

private:
    WaylandSelectionWriter(int fd, const QByteArray& bytes);
    ~WaylandSelectionWriter() override;
    // True when there is nothing more to do.
    bool writeSome();

    int m_fd = -1;
    QByteArray m_bytes;
    qsizetype m_written = 0;
    QSocketNotifier* m_notifier = nullptr;
    QTimer* m_timeout = nullptr;
};
