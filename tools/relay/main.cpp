// tessory-relay: a reference relay server for the desktop's cloud relay client and the phone simulator.
#include "desktopkeys.h"
#include "memoryengine.h"
#include "redisengine.h"
#include "relaylog.h"
#include "relaymetrics.h"
#include "relayoptions.h"
#include "relayserver.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

int fail(const QString& message)
{
    std::fprintf(stderr, "tessory-relay: %s\n", qPrintable(message));
    return 2;
}

// Every device holds a descriptor: take all the kernel allows this process, and size the device limit by it.
quint64 raiseFileLimit()
{
    rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 1024;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    return limit.rlim_cur == RLIM_INFINITY ? 1'048'576 : quint64(limit.rlim_cur);
}

// SIGINT and SIGTERM arrive as readable data, so the relay can close its connections in order. Blocked before
// any thread starts, so that every thread leaves them to this descriptor.
int signalDescriptor()
{
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    if (pthread_sigmask(SIG_BLOCK, &blocked, nullptr) != 0)
        return -1;
    return signalfd(-1, &blocked, SFD_CLOEXEC | SFD_NONBLOCK);
}

} // namespace

int main(int argc, char** argv)
{
    const int stopSignals = signalDescriptor();
    // Messages of a megabyte and more get mappings of their own, given back to the system when they are sent,
    // rather than growing the heap to the largest burst ever seen (a fixed threshold also keeps glibc from
    // raising it after the first large message).
    mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
    // Qt's own loop rather than GLib's: GLib's finds a socket's notifier by walking a list of all of them, and
    // each message written switches one on and off, which costs O(devices) per message.
    qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tessory-relay"));

    QString error;
    std::optional<RelayOptions> parsed = RelayOptions::parse(app.arguments(), &error);
    if (!parsed)
        return fail(error + QStringLiteral("\nTry 'tessory-relay --help'."));
    RelayOptions& options = *parsed;
    if (options.help) {
        const QByteArray text = RelayOptions::usage().toUtf8();
        std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
        return 0;
    }
    const quint64 fileLimit = raiseFileLimit();
    if (!options.maxDevicesGiven)
        options.server.maxDevices = RelayOptions::maxDevicesFor(fileLimit);

    RelayMetrics metrics;

    DesktopKeys::Options keyOptions;
    keyOptions.statePath = options.statePath;
    keyOptions.keepMs = qint64(options.keepKeysDays) * 24 * 3600 * 1000;
    keyOptions.maxBindings = options.maxDesktopKeys;
    DesktopKeys keys(keyOptions);
    std::unique_ptr<RelayEngine> engine;
    if (options.redisUrl.isEmpty()) {
        if (!keys.load(&error))
            return fail(QStringLiteral("cannot use the state file: ") + error);
        engine = std::make_unique<MemoryEngine>(keys);
    } else {
        auto redis = std::make_unique<RedisEngine>(RedisEngine::Options {
            options.redisUrl, options.redisTtlMs, qint64(options.keepKeysDays) * 24 * 3600 * 1000 });
        if (!redis->start(&error))
            return fail(error);
        engine = std::move(redis);
    }

    RelayServer server(options.server, *engine, metrics);
    // A relay listens only once it can serve: with Redis, once Redis is reachable, so that a balancer's health
    // check sends nobody to an instance that would refuse them.
    int exitCode = 0;
    const auto serve = [&] {
        QString listenError;
        if (!server.listen(&listenError)) {
            fail(QStringLiteral("cannot listen: ") + listenError);
            exitCode = 2;
            QCoreApplication::exit(2);
            return;
        }
        // The metrics answer only once the relay serves: a balancer's health check may ask them.
        if (options.metricsPort && !metrics.expose(options.metricsHost, *options.metricsPort, &listenError)) {
            fail(QStringLiteral("cannot serve metrics: ") + listenError);
            exitCode = 2;
            QCoreApplication::exit(2);
            return;
        }
        // The first line on stdout names the port, for scripts and tests that asked for any free one.
        std::printf("listening on port %u\n", unsigned(server.port()));
        // The address to give tessory-phone --relay; Tessory's customServerURL is the same without /ws/relay.
        const QHostAddress& bound = options.server.host;
        const bool anyAddress
            = bound == QHostAddress::Any || bound == QHostAddress::AnyIPv4 || bound == QHostAddress::AnyIPv6;
        QString shownHost = anyAddress ? QStringLiteral("127.0.0.1") : bound.toString();
        if (!anyAddress && bound.protocol() == QAbstractSocket::IPv6Protocol)
            shownHost = u'[' + shownHost + u']';
        std::printf("relay address: %s://%s:%u/ws/relay\n", options.server.tls ? "wss" : "ws", qPrintable(shownHost),
            unsigned(server.port()));
        if (options.metricsPort)
            std::printf("metrics: http://%s:%u/metrics\n", qPrintable(options.metricsHost), unsigned(metrics.port()));
        std::fflush(stdout);
        RelayLog::line(
            QStringLiteral("serving up to %1 devices%2")
                .arg(options.server.maxDevices)
                .arg(options.redisUrl.isEmpty() ? QString() : QStringLiteral(", sessions shared through Redis")));
    };
    if (engine->ready()) {
        serve();
        if (exitCode != 0)
            return exitCode;
    } else {
        RelayLog::line(QStringLiteral("waiting for Redis before listening"));
        auto once = std::make_shared<QMetaObject::Connection>();
        *once = QObject::connect(engine.get(), &RelayEngine::readyChanged, &app, [&, once](bool ready) {
            if (!ready)
                return;
            QObject::disconnect(*once);
            serve();
        });
    }

    QSocketNotifier* notifier = nullptr;
    if (stopSignals >= 0) {
        notifier = new QSocketNotifier(stopSignals, QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, [&] {
            signalfd_siginfo info {};
            while (::read(stopSignals, &info, sizeof info) == ssize_t(sizeof info)) { }
            notifier->setEnabled(false);
            RelayLog::line(QStringLiteral("stopping: closing every connection"));
            server.shutDown([&] {
                keys.flush();
                QCoreApplication::quit();
            });
        });
    }
    return app.exec();
}
