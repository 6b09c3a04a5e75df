/*
 * Turns the command line into one run of the phone simulator and its exit status. Parsing errors
 * and help return before the event loop starts. Discovery uses its own probe, while the other
 * commands run a session over a LAN or relay transport, and the finished signal of either carries
 * the exit code out of the loop.
 */
#include "discoveryprobe.h"
#include "lantransport.h"
#include "phoneoptions.h"
#include "phonesession.h"
#include "relaytransport.h"

#include <QCoreApplication>

#include <cstdio>
#include <memory>

namespace {

// The one place that knows which transports exist.
std::unique_ptr<PhoneTransport> makeTransport(const PhoneOptions& options)
{
    if (options.relayUrl)
        return std::make_unique<RelayTransport>(*options.relayUrl, options.desktopId, options.phoneId,
            options.deviceName.value_or(QStringLiteral("tessory-phone")));
    return std::make_unique<LanTransport>(options.host, options.port);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tessory-phone"));

    QString error;
    const std::optional<PhoneOptions> options = PhoneOptions::parse(app.arguments(), &error);
    if (!options) {
        std::fprintf(stderr, "tessory-phone: %s\nTry 'tessory-phone --help'.\n", qPrintable(error));
        return 2;
    }
    if (options->help) {
        const QByteArray help = PhoneOptions::usage().toUtf8();
        std::fwrite(help.constData(), 1, size_t(help.size()), stdout);
        return 0;
    }

    if (options->command == PhoneOptions::Command::Discover) {
        DiscoveryProbe probe(options->host, options->port, options->timeoutSeconds);
        // Queued because QCoreApplication::exit does nothing before exec is running. A result
        // emitted inside run would otherwise be lost and the loop would never end.
        QObject::connect(&probe, &DiscoveryProbe::finished, &app, &QCoreApplication::exit, Qt::QueuedConnection);
        probe.run();
        return app.exec();
    }

    // Declared before the session, which gets a bare pointer to it, so the session is destroyed
    // first.
    std::unique_ptr<PhoneTransport> transport = makeTransport(*options);
    PhoneSession session(*options, transport.get());
    QObject::connect(&session, &PhoneSession::finished, &app, &QCoreApplication::exit, Qt::QueuedConnection);
    session.run();
    return app.exec();
}
