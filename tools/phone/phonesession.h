#pragma once

#include "phoneoptions.h"
#include "phonetransport.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <vector>

// Runs one command over a transport: waits until the desktop is ready, sends, waits for the acknowledgements
// it needs and finishes with the exit status. Every message received is printed as one JSON line.
class PhoneSession : public QObject {
    Q_OBJECT
public:
    enum ExitCode { Delivered = 0, Failed = 1, Usage = 2, NoAnswer = 3 };

    PhoneSession(const PhoneOptions& options, PhoneTransport* transport, QObject* parent = nullptr);
    void run();

Q_SIGNALS:
    void finished(int exitCode);

private:
    void onReady();
    void onMessage(const QByteArray& json);
    void sendNextText();
    void sendAndClose(const QList<QByteArray>& messages);
    void finish(int exitCode);
    void armTimeout();
    void printStats() const;

    QByteArray textMessage(const QString& messageId) const;

    PhoneOptions m_options;
    PhoneTransport* m_transport;
    QTimer m_timeout;
    QElapsedTimer m_sentAt;
    QString m_awaitedId;
    int m_sent = 0;
    bool m_anyFailed = false;
    bool m_finished = false;
    int m_pendingExit = -1;
    std::vector<qint64> m_roundTripsNs;
};
