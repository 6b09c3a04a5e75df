/*
 * Turns the command line into one RelayOptions, holding the server's settings and those around it
 * (Redis, state file, metrics), or into one error text. Spec describes the options; parse() gives
 * it to QCommandLineParser and usage() prints it, so both know the same names. parse() goes from
 * syntax and stray arguments through --help, single values and combinations of options to the TLS
 * files, the only files it opens. The first failure ends it. Apart from --port, an option that is
 * not given leaves its field's default alone.
 */
#include "relayoptions.h"

#include "app/shell/optionlines.h"

#include <QCommandLineParser>
#include <QFile>
#include <QSslCertificate>
#include <QSslKey>

namespace {

// The fixed text around the option list. The list itself comes from Spec, so an option's
// description is changed there, while the examples and exit codes are changed by hand.
const char* const helpHead = R"(Usage: tessory-relay [OPTION]...
A relay for Tessory: pairs a desktop and its phones by the desktop's relay device id and forwards their messages,
at ws://HOST:PORT/ws/relay (wss:// with --tls-cert and --tls-key). Point Tessory's customServerURL at
ws[s]://HOST:PORT. The first line on standard output names the port; the second, the address.
Several relays share their sessions through one Redis (--redis); on one machine they can share a port too
(--reuse-port), the kernel spreading connections over them.

)";

const char* const helpTail = R"(
Exit status:
  2  invalid command line, unreadable certificate, key or state file, or a port cannot be opened
  Otherwise the relay runs until SIGINT or SIGTERM, then closes every connection with 1001 and exits 0.

Examples:
  tessory-relay --host 127.0.0.1 --port 3000 --state /var/lib/tessory-relay/state.json
      behind a reverse proxy on this machine that serves wss:// to the outside
  tessory-relay --port 443 --tls-cert fullchain.pem --tls-key privkey.pem
      serve wss:// itself
  tessory-relay --redis redis://127.0.0.1:6379 --reuse-port --port 3000 --metrics-port 9301
      one of several instances on this machine sharing port 3000 and their sessions
)";

// A new option needs a member here and an entry in all(); without the entry the parser rejects it
// as unknown and the help does not show it.
struct Spec {
    // The only option with a default inside the parser, so parse() reads it without asking
    // isSet(). The defaults named in the other descriptions are plain text and must be kept in
    // step with the fields that hold them.
    QCommandLineOption port { QStringLiteral("port"),
        QStringLiteral("Port to listen on (default 3000); 0 picks a free one."), QStringLiteral("PORT"),
        QStringLiteral("3000") };
    QCommandLineOption host { QStringLiteral("host"), QStringLiteral("Address to listen on (default: every address)."),
        QStringLiteral("ADDRESS") };
    QCommandLineOption cert { QStringLiteral("tls-cert"),
        QStringLiteral("PEM certificate: serve wss:// instead of ws://."), QStringLiteral("FILE") };
    QCommandLineOption key { QStringLiteral("tls-key"), QStringLiteral("PEM private key of the certificate."),
        QStringLiteral("FILE") };
    QCommandLineOption state { QStringLiteral("state"),
        QStringLiteral("Keep the desktop keys' bindings in FILE across restarts (without --redis)."),
        QStringLiteral("FILE") };
    QCommandLineOption redis { QStringLiteral("redis"),
        QStringLiteral("Share sessions and desktop keys with other relays through the Redis at "
                       "redis://[:PASSWORD@]HOST[:PORT][/DB]."),
        QStringLiteral("URL") };
    QCommandLineOption reusePort { QStringLiteral("reuse-port"),
        QStringLiteral("Share the port with other relays on this machine (with --redis).") };
    QCommandLineOption maxDevices { QStringLiteral("max-devices"),
        QStringLiteral("Devices accepted before \"relay full\" (default: from the open-file limit)."),
        QStringLiteral("N") };
    QCommandLineOption unjoined { QStringLiteral("max-unjoined-per-address"),
        QStringLiteral("Connections without a session from one address (default 8)."), QStringLiteral("N") };
    QCommandLineOption deadline { QStringLiteral("join-deadline-ms"),
        QStringLiteral("Close a device that joined no session and reached nobody by then (default 30000)."),
        QStringLiteral("MS") };
    QCommandLineOption budget { QStringLiteral("send-budget-bytes"),
        QStringLiteral("Unsent bytes of all receivers together before the furthest behind is dropped "
                       "(default 256 MiB)."),
        QStringLiteral("BYTES") };
    QCommandLineOption backlog { QStringLiteral("max-backlog-bytes"),
        QStringLiteral("Unsent bytes of one receiver before it is dropped (default: twice the largest message)."),
        QStringLiteral("BYTES") };
    QCommandLineOption maxBytes { QStringLiteral("max-message-bytes"),
        QStringLiteral("Largest message accepted (default 16 MiB)."), QStringLiteral("BYTES") };
    QCommandLineOption ping { QStringLiteral("ping-interval-ms"),
        QStringLiteral("Ping period; a device silent for two periods is dropped (default 30000)."),
        QStringLiteral("MS") };
    QCommandLineOption ttl { QStringLiteral("redis-ttl-ms"),
        QStringLiteral("With --redis: how long the devices of a relay that died stay registered (default 10000)."),
        QStringLiteral("MS") };
    QCommandLineOption keepKeys { QStringLiteral("keep-keys-days"),
        QStringLiteral("Forget a desktop key unused this long (default 90)."), QStringLiteral("DAYS") };
    QCommandLineOption maxKeys { QStringLiteral("max-desktop-keys"),
        QStringLiteral("Desktop keys kept without --redis (default 100000)."), QStringLiteral("N") };
    QCommandLineOption metricsPort { QStringLiteral("metrics-port"),
        QStringLiteral("Serve Prometheus metrics at http://METRICS-HOST:PORT/metrics (default: none)."),
        QStringLiteral("PORT") };
    QCommandLineOption metricsHost { QStringLiteral("metrics-host"),
        QStringLiteral("Address of the metrics server (default 127.0.0.1)."), QStringLiteral("ADDRESS") };
    // The long name comes last, as positive() takes the last name of an option for its error text.
    QCommandLineOption help { { QStringLiteral("h"), QStringLiteral("help") },
        QStringLiteral("Print this help and exit.") };

    // The help receives the options in this order.
    QList<QCommandLineOption> all() const
    {
        return { port, host, cert, key, state, redis, reusePort, maxDevices, unjoined, deadline, budget, backlog,
            maxBytes, ping, ttl, keepKeys, maxKeys, metricsPort, metricsHost, help };
    }
};

QByteArray readAll(const QString& path, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = path + QStringLiteral(": ") + file.errorString();
        return {};
    }
    // An empty file gives empty bytes and no error, so callers have to test error and not the
    // result.
    return file.readAll();
}

// A positive number from option, within max; false with error naming the option otherwise.
template <typename T>
bool positive(const QCommandLineParser& parser, const QCommandLineOption& option, T max, T* value, QString* error)
{
    bool ok = false;
    // Parsed at full 64-bit width and compared with max before the cast to T: 4294967297 cast
    // straight to a 32-bit int would pass as 1. Text such as "16M" or "-5" fails in the
    // conversion. T is deduced from both max and value, so the limit a caller passes must have
    // exactly the type of the field.
    const qulonglong parsed = parser.value(option).toULongLong(&ok);
    if (!ok || parsed == 0 || parsed > qulonglong(max)) {
        *error = QStringLiteral("--%1 needs a number from 1 to %2").arg(option.names().constLast()).arg(max);
        return false;
    }
    *value = T(parsed);
    return true;
}

} // namespace

QString RelayOptions::usage()
{
    const Spec spec;
    return QString::fromUtf8(helpHead) + QStringLiteral("Options:\n") + optionLines(spec.all())
        + QString::fromUtf8(helpTail);
}

int RelayOptions::maxDevicesFor(quint64 fileLimit)
{
    // With 1024 open files a tenth is 102, which leaves 922 devices. With 300 the floor of 64
    // applies and leaves 236.
    const quint64 reserve = std::max<quint64>(64, fileLimit / 10);
    // The comparison keeps the unsigned subtraction from wrapping: a limit of 50 is below the
    // reserve of 64 and gives 1 device. The upper bound, the same as for --max-devices, brings an
    // unlimited file limit into the range of int before the cast.
    return int(std::clamp<quint64>(fileLimit > reserve ? fileLimit - reserve : 1, 1, 10'000'000));
}

// error must be empty on entry, since the step that reads the TLS files tells success from failure
// by it.
std::optional<RelayOptions> RelayOptions::parse(const QStringList& arguments, QString* error)
{
    const Spec spec;
    QCommandLineParser parser;
    parser.addOptions(spec.all());
    // parse() only reports a problem; the parser's process() would print it and exit the program
    // by itself.
    if (!parser.parse(arguments)) {
        *error = parser.errorText();
        return std::nullopt;
    }
    // The relay takes options only, so a value whose option name was forgotten is refused rather
    // than ignored.
    if (!parser.positionalArguments().isEmpty()) {
        *error = QStringLiteral("unexpected argument: ") + parser.positionalArguments().first();
        return std::nullopt;
    }
    RelayOptions options;
    // Answered before any value is checked, so --help works beside a bad --port. The other fields
    // then hold plain defaults and are not meant for starting a relay.
    if (parser.isSet(spec.help)) {
        options.help = true;
        return options;
    }
    RelayServer::Options& server = options.server;
    bool ok = false;
    // A failed conversion also yields 0, which is a valid port here (pick a free one), so ok has
    // to be tested. The range is checked before the cast to quint16, which would turn 65537 into
    // 1.
    const uint port = parser.value(spec.port).toUInt(&ok);
    if (!ok || port > 65535) {
        *error = QStringLiteral("--port needs a number from 0 to 65535");
        return std::nullopt;
    }
    server.port = quint16(port);
    // Only literal addresses are accepted; setAddress() looks up no names, so "localhost" is
    // refused.
    if (parser.isSet(spec.host) && !server.host.setAddress(parser.value(spec.host))) {
        *error = QStringLiteral("--host needs an IP address");
        return std::nullopt;
    }
    // Each term holds when its option is absent, leaving the default, or when positive() has
    // stored its value. The && stops at the first bad number, so error names that option and is
    // not overwritten by a later one. The limits are 2 GiB for a message, one hour for the times
    // in milliseconds and 1 TiB for the two buffer sizes.
    const bool numbersOk = (!parser.isSet(spec.maxBytes)
                               || positive(parser, spec.maxBytes, quint64(1) << 31, &server.maxMessageBytes, error))
        && (!parser.isSet(spec.ping) || positive(parser, spec.ping, 3'600'000, &server.pingIntervalMs, error))
        && (!parser.isSet(spec.maxDevices) || positive(parser, spec.maxDevices, 10'000'000, &server.maxDevices, error))
        && (!parser.isSet(spec.unjoined)
            || positive(parser, spec.unjoined, 1'000'000, &server.maxUnjoinedPerAddress, error))
        && (!parser.isSet(spec.deadline) || positive(parser, spec.deadline, 3'600'000, &server.joinDeadlineMs, error))
        && (!parser.isSet(spec.budget)
            || positive(parser, spec.budget, qint64(1) << 40, &server.sendBudgetBytes, error))
        && (!parser.isSet(spec.backlog)
            || positive(parser, spec.backlog, qint64(1) << 40, &server.maxBacklogBytes, error))
        && (!parser.isSet(spec.ttl) || positive(parser, spec.ttl, 3'600'000, &options.redisTtlMs, error))
        && (!parser.isSet(spec.keepKeys) || positive(parser, spec.keepKeys, 36'500, &options.keepKeysDays, error))
        && (!parser.isSet(spec.maxKeys) || positive(parser, spec.maxKeys, 100'000'000, &options.maxDesktopKeys, error));
    if (!numbersOk)
        return std::nullopt;
    // Kept apart from the number, because server.maxDevices alone cannot show whether it was typed
    // or is the default that maxDevicesFor() may replace.
    options.maxDevicesGiven = parser.isSet(spec.maxDevices);
    if (parser.isSet(spec.metricsPort)) {
        // metricsPort stays empty without the option, which differs from 0, a port the user may
        // ask for.
        const uint metricsPort = parser.value(spec.metricsPort).toUInt(&ok);
        if (!ok || metricsPort > 65535) {
            *error = QStringLiteral("--metrics-port needs a number from 0 to 65535");
            return std::nullopt;
        }
        options.metricsPort = quint16(metricsPort);
    }
    if (parser.isSet(spec.metricsHost)) {
        QHostAddress address;
        if (!address.setAddress(parser.value(spec.metricsHost))) {
            *error = QStringLiteral("--metrics-host needs an IP address");
            return std::nullopt;
        }
        // Stored as the address's normal text and without brackets; RelayMetrics::expose() adds
        // them for IPv6.
        options.metricsHost = address.toString();
    }
    // An absent option reads as an empty string, so from here on empty means not used, for the
    // state file and for Redis alike.
    options.statePath = parser.value(spec.state);
    options.redisUrl = parser.value(spec.redis);
    server.reusePort = parser.isSet(spec.reusePort);
    if (!options.statePath.isEmpty() && !options.redisUrl.isEmpty()) {
        *error = QStringLiteral("--state is for a relay on its own; with --redis the keys live in Redis");
        return std::nullopt;
    }
    if (server.reusePort && options.redisUrl.isEmpty()) {
        // Relays sharing a port without sharing sessions would pair nobody whose devices landed apart.
        *error = QStringLiteral("--reuse-port needs --redis");
        return std::nullopt;
    }
    // The two differ exactly when one was given without the other.
    if (parser.isSet(spec.cert) != parser.isSet(spec.key)) {
        *error = QStringLiteral("--tls-cert and --tls-key go together");
        return std::nullopt;
    }
    if (parser.isSet(spec.cert)) {
        const QByteArray certPem = readAll(parser.value(spec.cert), error);
        // The key is read only when the certificate could be, so that error keeps the first
        // failure.
        const QByteArray keyPem = error->isEmpty() ? readAll(parser.value(spec.key), error) : QByteArray();
        if (!error->isEmpty())
            return std::nullopt;
        const QSslCertificate certificate(certPem, QSsl::Pem);
        // QSslKey has to be told the algorithm and is null when the PEM holds another one. RSA is
        // tried first, then EC; a key of any other kind ends in the error below.
        QSslKey privateKey(keyPem, QSsl::Rsa, QSsl::Pem);
        if (privateKey.isNull())
            privateKey = QSslKey(keyPem, QSsl::Ec, QSsl::Pem);
        if (certificate.isNull() || privateKey.isNull()) {
            *error = QStringLiteral("cannot read the TLS certificate or key");
            return std::nullopt;
        }
        // Starting from the default configuration keeps Qt's choice of protocols and ciphers; only
        // the relay's own identity and the peer check are set.
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(certificate);
        tls.setPrivateKey(privateKey);
        // Devices are not asked for a TLS certificate; a desktop proves itself with its desktopKey
        // instead.
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
        server.tls = tls;
    }
    return options;
}
