// tessory-relay: a reference relay server for the desktop's cloud relay client and the phone simulator.
#include "relayserver.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QSslCertificate>
#include <QSslKey>

#include <cstdio>

namespace {

int fail(const QString& message)
{
    std::fprintf(stderr, "tessory-relay: %s\n", qPrintable(message));
    return 2;
}

QByteArray readAll(const QString& path, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = path + QStringLiteral(": ") + file.errorString();
        return {};
    }
    return file.readAll();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tessory-relay"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Pairs a desktop and a phone per session and forwards their "
                                                    "messages, at ws[s]://HOST:PORT/ws/relay."));
    parser.addHelpOption();
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("Port to listen on; 0 picks a free one."),
        QStringLiteral("port"), QStringLiteral("3000"));
    const QCommandLineOption host(
        QStringLiteral("host"), QStringLiteral("Address to listen on (default: all)."), QStringLiteral("address"));
    const QCommandLineOption cert(
        QStringLiteral("tls-cert"), QStringLiteral("PEM certificate: serve wss://."), QStringLiteral("file"));
    const QCommandLineOption key(
        QStringLiteral("tls-key"), QStringLiteral("PEM private key of the certificate."), QStringLiteral("file"));
    const QCommandLineOption maxBytes(QStringLiteral("max-message-bytes"),
        QStringLiteral("Largest message accepted (default 16 MiB)."), QStringLiteral("bytes"));
    const QCommandLineOption ping(QStringLiteral("ping-interval-ms"),
        QStringLiteral("Ping period; a device silent for two periods is dropped (default 30000)."),
        QStringLiteral("ms"));
    parser.addOptions({ port, host, cert, key, maxBytes, ping });
    parser.process(app);

    RelayServer::Options options;
    bool ok = false;
    const uint portValue = parser.value(port).toUInt(&ok);
    if (!ok || portValue > 65535)
        return fail(QStringLiteral("--port needs a number from 0 to 65535"));
    options.port = quint16(portValue);
    if (parser.isSet(host) && !options.host.setAddress(parser.value(host)))
        return fail(QStringLiteral("--host needs an IP address"));
    if (parser.isSet(maxBytes)) {
        options.maxMessageBytes = parser.value(maxBytes).toULongLong(&ok);
        if (!ok || options.maxMessageBytes == 0)
            return fail(QStringLiteral("--max-message-bytes needs a positive number"));
    }
    if (parser.isSet(ping)) {
        options.pingIntervalMs = parser.value(ping).toInt(&ok);
        if (!ok || options.pingIntervalMs <= 0)
            return fail(QStringLiteral("--ping-interval-ms needs a positive number"));
    }
    if (parser.isSet(cert) != parser.isSet(key))
        return fail(QStringLiteral("--tls-cert and --tls-key go together"));
    if (parser.isSet(cert)) {
        QString error;
        const QByteArray certPem = readAll(parser.value(cert), &error);
        const QByteArray keyPem = error.isEmpty() ? readAll(parser.value(key), &error) : QByteArray();
        if (!error.isEmpty())
            return fail(error);
        const QSslCertificate certificate(certPem, QSsl::Pem);
        QSslKey privateKey(keyPem, QSsl::Rsa, QSsl::Pem);
        if (privateKey.isNull())
            privateKey = QSslKey(keyPem, QSsl::Ec, QSsl::Pem);
        if (certificate.isNull() || privateKey.isNull())
            return fail(QStringLiteral("cannot read the TLS certificate or key"));
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(certificate);
        tls.setPrivateKey(privateKey);
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
        options.tls = tls;
    }

    RelayServer server(options);
    QString error;
    if (!server.listen(&error))
        return fail(QStringLiteral("cannot listen: ") + error);
    // The first line on stdout names the port, for scripts and tests that asked for any free one.
    std::printf("listening on port %u\n", unsigned(server.port()));
    std::fflush(stdout);
    return app.exec();
}
