// tessory-relay: a reference relay server for the desktop's cloud relay client and the phone simulator.
#include "relayserver.h"

#include "app/shell/optionlines.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QSslCertificate>
#include <QSslKey>

#include <cstdio>

namespace {

const char* const helpHead = R"(Usage: tessory-relay [OPTION]...
A relay for Tessory: pairs a desktop and its phones by the desktop's relay device id and forwards their messages,
at ws://HOST:PORT/ws/relay (wss:// with --tls-cert and --tls-key). Point Tessory's customServerURL at
ws[s]://HOST:PORT. The first line on standard output names the port; the second, the address.

)";

const char* const helpTail = R"(
Exit status:
  2  invalid command line, unreadable certificate or key, or the port cannot be opened
  Otherwise the relay runs until a signal (SIGINT, SIGTERM) ends it.

Examples:
  tessory-relay --host 127.0.0.1 --port 3000
      behind a reverse proxy on this machine that serves wss:// to the outside
  tessory-relay --port 443 --tls-cert fullchain.pem --tls-key privkey.pem
      serve wss:// itself
)";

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
    const QCommandLineOption port(QStringLiteral("port"),
        QStringLiteral("Port to listen on (default 3000); 0 picks a free one."), QStringLiteral("PORT"),
        QStringLiteral("3000"));
    const QCommandLineOption host(QStringLiteral("host"),
        QStringLiteral("Address to listen on (default: every address)."), QStringLiteral("ADDRESS"));
    const QCommandLineOption cert(QStringLiteral("tls-cert"),
        QStringLiteral("PEM certificate: serve wss:// instead of ws://."), QStringLiteral("FILE"));
    const QCommandLineOption key(
        QStringLiteral("tls-key"), QStringLiteral("PEM private key of the certificate."), QStringLiteral("FILE"));
    const QCommandLineOption maxBytes(QStringLiteral("max-message-bytes"),
        QStringLiteral("Largest message accepted (default 16 MiB)."), QStringLiteral("BYTES"));
    const QCommandLineOption ping(QStringLiteral("ping-interval-ms"),
        QStringLiteral("Ping period; a device silent for two periods is dropped (default 30000)."),
        QStringLiteral("MS"));
    const QCommandLineOption help(
        { QStringLiteral("h"), QStringLiteral("help") }, QStringLiteral("Print this help and exit."));
    const QList<QCommandLineOption> all { port, host, cert, key, maxBytes, ping, help };
    parser.addOptions(all);
    if (!parser.parse(app.arguments()))
        return fail(parser.errorText() + QStringLiteral("\nTry 'tessory-relay --help'."));
    if (!parser.positionalArguments().isEmpty())
        return fail(QStringLiteral("unexpected argument: ") + parser.positionalArguments().first());
    if (parser.isSet(help)) {
        const QByteArray text = (QString::fromUtf8(helpHead) + QStringLiteral("Options:\n") + optionLines(all)
            + QString::fromUtf8(helpTail))
                                    .toUtf8();
        std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
        return 0;
    }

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
    // The address to give tessory-phone --relay; Tessory's customServerURL is the same without /ws/relay.
    const QHostAddress& bound = options.host;
    const bool anyAddress
        = bound == QHostAddress::Any || bound == QHostAddress::AnyIPv4 || bound == QHostAddress::AnyIPv6;
    QString shownHost = anyAddress ? QStringLiteral("127.0.0.1") : bound.toString();
    if (!anyAddress && bound.protocol() == QAbstractSocket::IPv6Protocol)
        shownHost = u'[' + shownHost + u']';
    std::printf("relay address: %s://%s:%u/ws/relay\n", options.tls ? "wss" : "ws", qPrintable(shownHost),
        unsigned(server.port()));
    std::fflush(stdout);
    return app.exec();
}
