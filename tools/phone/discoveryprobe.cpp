/*
 * Performs one HTTP exchange by hand over a plain TCP socket and turns its outcome into an exit
 * code. run starts the timer and the connection, the connected handler writes the request, and
 * incoming bytes collect until the peer disconnects, which triggers evaluate. Timeout, socket
 * error and evaluation all end in finish, which reports once.
 */
#include "discoveryprobe.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include <cstdio>

DiscoveryProbe::DiscoveryProbe(const QString& host, quint16 port, double timeoutSeconds, QObject* parent)
    : QObject(parent)
    , m_host(host)
    , m_port(port)
    , m_nonce(QUuid::createUuid().toString(QUuid::WithoutBraces))
{
    m_timeout.setSingleShot(true);
    // Fractions of a second count: 1.5 becomes 1500 ms.
    m_timeout.setInterval(int(timeoutSeconds * 1000));
    connect(&m_timeout, &QTimer::timeout, this, [this] {
        std::fprintf(stderr, "tessory-phone: no answer\n");
        finish(3);
    });
    connect(&m_socket, &QTcpSocket::connected, this, [this] {
        // An IPv6 literal is bracketed, as the desktop accepts only well-formed hosts.
        const QByteArray host = m_host.contains(u':') ? '[' + m_host.toUtf8() + ']' : m_host.toUtf8();
        const QByteArray request = "GET /tessory/identity?nonce=" + m_nonce.toLatin1() + " HTTP/1.1\r\nHost: " + host
            + ':' + QByteArray::number(m_port) + "\r\nConnection: close\r\n\r\n";
        m_socket.write(request);
    });
    connect(&m_socket, &QTcpSocket::readyRead, this, [this] { m_response += m_socket.readAll(); });
    connect(&m_socket, &QTcpSocket::disconnected, this, &DiscoveryProbe::evaluate);
    connect(&m_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        // The peer closing is the normal end of a "Connection: close" exchange. The disconnected
        // signal leads to evaluate, so it must not count as a failure here.
        if (error == QAbstractSocket::RemoteHostClosedError)
            return;
        std::fprintf(stderr, "tessory-phone: %s\n", qPrintable(m_socket.errorString()));
        finish(3);
    });
}

void DiscoveryProbe::run()
{
    m_timeout.start();
    m_socket.connectToHost(m_host, m_port);
}

void DiscoveryProbe::evaluate()
{
    // Picks up bytes still buffered at the disconnect.
    m_response += m_socket.readAll();
    const qsizetype bodyStart = m_response.indexOf("\r\n\r\n");
    if (!m_response.startsWith("HTTP/1.1 200") || bodyStart < 0) {
        std::fprintf(stderr, "tessory-phone: the desktop refused the identity request\n");
        finish(1);
        return;
    }
    // The 4 skips the blank line's "\r\n\r\n", leaving the body alone.
    const QJsonDocument body = QJsonDocument::fromJson(m_response.mid(bodyStart + 4));
    const QByteArray line = body.toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
    const QJsonObject answer = body.object();
    // The random nonce ties the answer to this request, so a reply made for another one gives exit
    // code 1.
    const bool ours = answer.value(QStringLiteral("type")) == QStringLiteral("lan_identity")
        && answer.value(QStringLiteral("nonce")).toString() == m_nonce;
    finish(ours ? 0 : 1);
}

void DiscoveryProbe::finish(int exitCode)
{
    // The first outcome wins; a later timeout or socket signal changes nothing.
    if (m_finished)
        return;
    m_finished = true;
    m_timeout.stop();
    emit finished(exitCode);
}
