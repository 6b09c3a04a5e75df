#pragma once

#include <QByteArray>
#include <QObject>
#include <QTcpSocket>
#include <QTimer>

// Asks a LAN address whether the desktop listening there is the one we know: a GET of the identity endpoint
// with a fresh nonce. Prints the answer's body as one JSON line.
class DiscoveryProbe : public QObject {
    Q_OBJECT
public:
    DiscoveryProbe(const QString& host, quint16 port, double timeoutSeconds, QObject* parent = nullptr);
    void run();

Q_SIGNALS:
    // 0 answered with our nonce, 1 refused or a wrong answer, 3 no answer.
    void finished(int exitCode);

private:
    void evaluate();
    void finish(int exitCode);

    QString m_host;
    quint16 m_port;
    QString m_nonce;
    QTcpSocket m_socket;
    QTimer m_timeout;
    QByteArray m_response;
    bool m_finished = false;
};
