#pragma once

#include <QByteArray>
#include <QString>
#include <QTcpSocket>

// A device played over a bare TCP socket: it upgrades, then reads only when asked, so that a test can be a
// receiver that falls behind, or read the close frame exactly as the relay wrote it (a client library may judge
// the code before the test sees it).
class RawRelayClient {
public:
    bool open(quint16 port, const QString& query, int receiveBufferBytes = 0);
    // Reads frames until a close frame comes or the time is up; its code, or 0 when none came.
    int waitForClose(int timeoutMs = 5000);
    QString closeReason() const { return m_reason; }
    QTcpSocket& socket() { return m_socket; }

private:
    QTcpSocket m_socket;
    QByteArray m_buffer;
    QString m_reason;
};

// What a relay at port closes a new connection with.
struct RawClose {
    int code = 0;
    QString reason;
};
RawClose rawClose(quint16 port, const QString& query);

// The body of http://127.0.0.1:port/metrics.
QByteArray scrapeMetrics(quint16 port);
// The value of one sample line of the metrics ("name{labels}"), or -1 when it is not there.
double metricValue(const QByteArray& metrics, const QByteArray& sample);
