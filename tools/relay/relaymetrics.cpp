/*
 * Keeps the relay's gauges and counters in a Prometheus registry and serves them over HTTP beside
 * figures about the process itself. The constructor creates the metrics and keeps plain pointers
 * into the registry, so updates go straight to them; the two counters split by reason get a series
 * when a reason first occurs. expose() starts the HTTP server and gives it two sources: the
 * registry, and a collector that asks the kernel at scrape time. The setters also work before
 * expose(); their values are just not served yet.
 */
#include "relaymetrics.h"

#include <QDir>
#include <QFile>

#include <prometheus/collectable.h>
#include <prometheus/counter.h>
#include <prometheus/exposer.h>
#include <prometheus/gauge.h>
#include <prometheus/metric_family.h>
#include <prometheus/registry.h>

#include <sys/resource.h>
#include <unistd.h>

using namespace prometheus;

// What the process costs, read from the kernel at each scrape.
class ProcessCollector : public Collectable {
public:
    // Keeps no state between scrapes. A figure the kernel does not give is left out rather than
    // reported as 0.
    std::vector<MetricFamily> Collect() const override
    {
        std::vector<MetricFamily> families;
        QFile statm(QStringLiteral("/proc/self/statm"));
        if (statm.open(QIODevice::ReadOnly)) {
            // The second field is the resident size in pages: 1200 pages of 4096 bytes give
            // 4915200.
            const QList<QByteArray> fields = statm.readAll().split(' ');
            if (fields.size() > 1)
                families.push_back(gauge("process_resident_memory_bytes", "Resident memory size in bytes.",
                    fields[1].toDouble() * double(sysconf(_SC_PAGESIZE))));
        }
        // The directory listing also counts "." and "..", which are no descriptors.
        families.push_back(gauge("process_open_fds", "Number of open file descriptors.",
            double(QDir(QStringLiteral("/proc/self/fd")).count()) - 2));
        rlimit limit {};
        // The soft limit is reported, as it is the one at which opening a descriptor fails.
        if (getrlimit(RLIMIT_NOFILE, &limit) == 0)
            families.push_back(
                gauge("process_max_fds", "Maximum number of open file descriptors.", double(limit.rlim_cur)));
        return families;
    }

private:
    static MetricFamily gauge(const char* name, const char* help, double value)
    {
        MetricFamily family { name, help, MetricType::Gauge, {} };
        ClientMetric metric;
        metric.gauge.value = value;
        family.metric.push_back(metric);
        return family;
    }
};

RelayMetrics::RelayMetrics()
    : m_registry(std::make_shared<Registry>())
    , m_process(std::make_shared<ProcessCollector>())
{
    // One family with two series, told apart by the type label, so a query can sum them or split
    // them.
    auto& connections = BuildGauge()
                            .Name("tessory_relay_connections")
                            .Help("Devices connected to this instance, by type.")
                            .Register(*m_registry);
    m_pcs = &connections.Add({ { "type", "pc" } });
    m_mobiles = &connections.Add({ { "type", "mobile" } });
    m_sessions = &BuildGauge()
                      .Name("tessory_relay_sessions")
                      .Help("Sessions whose desktop is connected to this instance.")
                      .Register(*m_registry)
                      .Add({});
    m_paired = &BuildGauge()
                    .Name("tessory_relay_paired_devices")
                    .Help("Devices on this instance that are paired with their other party.")
                    .Register(*m_registry)
                    .Add({});
    m_messages = &BuildCounter()
                      .Name("tessory_relay_messages_forwarded_total")
                      .Help("Messages this instance sent on to their receivers.")
                      .Register(*m_registry)
                      .Add({});
    m_bytes = &BuildCounter()
                   .Name("tessory_relay_bytes_forwarded_total")
                   .Help("Bytes of the messages this instance sent on to their receivers.")
                   .Register(*m_registry)
                   .Add({});
    // The family alone is kept here: its series need a reason, which dropped() supplies. m_closed
    // works the same way with closed().
    m_dropped = &BuildCounter()
                     .Name("tessory_relay_messages_dropped_total")
                     .Help("Messages that reached no receiver, by reason.")
                     .Register(*m_registry);
    m_closed = &BuildCounter()
                    .Name("tessory_relay_connections_closed_total")
                    .Help("Connections closed or refused by the relay, and closed by their device (\"device\"), "
                          "by reason.")
                    .Register(*m_registry);
    m_buffered = &BuildGauge()
                      .Name("tessory_relay_send_buffer_bytes")
                      .Help("Bytes waiting to go out to receivers and to the shared store.")
                      .Register(*m_registry)
                      .Add({});
    m_budget = &BuildGauge()
                    .Name("tessory_relay_send_budget_bytes")
                    .Help("The most bytes that may wait to go out before the furthest-behind receiver is dropped.")
                    .Register(*m_registry)
                    .Add({});
    m_maxDevices = &BuildGauge()
                        .Name("tessory_relay_max_devices")
                        .Help("Devices this instance accepts before it answers \"relay full\".")
                        .Register(*m_registry)
                        .Add({});
    m_store = &BuildGauge()
                   .Name("tessory_relay_store_connected")
                   .Help("1 while the shared store (Redis) is reachable or none is used, else 0.")
                   .Register(*m_registry)
                   .Add({});
    // A relay without a shared store counts as connected, so 1 holds until setStoreConnected()
    // says otherwise.
    m_store->Set(1);
}

// Defined here because the header only declares Exposer, and unique_ptr needs the complete type to
// delete it.
RelayMetrics::~RelayMetrics() = default;

bool RelayMetrics::expose(const QString& host, quint16 port, QString* error)
{
    // An IPv6 address needs brackets to keep its colons apart from the port's: "::1" and 9301
    // become "[::1]:9301".
    const QString address = (host.contains(u':') ? u'[' + host + u']' : host) + u':' + QString::number(port);
    try {
        // One server thread is enough for scrapes. The constructor throws when it cannot listen,
        // and m_exposer then stays unset.
        m_exposer = std::make_unique<Exposer>(address.toStdString(), 1);
    } catch (const std::exception& exception) {
        *error = QString::fromLocal8Bit(exception.what());
        return false;
    }
    // The exposer holds only weak references, so m_registry and m_process must live on in this
    // object or their figures vanish from the output.
    m_exposer->RegisterCollectable(m_registry);
    m_exposer->RegisterCollectable(m_process);
    return true;
}

quint16 RelayMetrics::port() const
{
    // 0 means that nothing is served. Otherwise the port is the one really bound, which matters
    // when expose() was asked for port 0.
    if (!m_exposer)
        return 0;
    const std::vector<int> ports = m_exposer->GetListeningPorts();
    return ports.empty() ? 0 : quint16(ports.front());
}

// Any type other than "pc" is counted as mobile, so the type has to be checked before it gets
// here.
void RelayMetrics::connected(const QString& type, int delta)
{
    (type == QLatin1String("pc") ? m_pcs : m_mobiles)->Increment(delta);
}

void RelayMetrics::setSessions(double count)
{
    m_sessions->Set(count);
}

void RelayMetrics::setPaired(double count)
{
    m_paired->Set(count);
}

void RelayMetrics::forwarded(qint64 bytes)
{
    // Call once per message sent on. The two counters are updated separately, so a scrape in
    // between can see the message without its bytes.
    m_messages->Increment();
    m_bytes->Increment(double(bytes));
}

void RelayMetrics::dropped(const QString& reason)
{
    // A new reason gets a null pointer in the hash, which the reference lets the next lines fill
    // in place; later calls find the counter there. Each distinct reason stays as a series for the
    // life of the process, so reasons should be a small fixed set, never text holding ids.
    Counter*& counter = m_droppedBy[reason];
    if (!counter)
        counter = &m_dropped->Add({ { "reason", reason.toStdString() } });
    counter->Increment();
}

void RelayMetrics::closed(const QString& reason)
{
    // Cached as in dropped(), but in a hash of its own, since the same reason in the other family
    // is a different counter.
    Counter*& counter = m_closedBy[reason];
    if (!counter)
        counter = &m_closed->Add({ { "reason", reason.toStdString() } });
    counter->Increment();
}

void RelayMetrics::setBuffered(double bytes)
{
    // Replaces the old value, so the caller passes the current total and not a change.
    m_buffered->Set(bytes);
}

void RelayMetrics::setBudget(double bytes)
{
    m_budget->Set(bytes);
}

void RelayMetrics::setMaxDevices(double count)
{
    m_maxDevices->Set(count);
}

void RelayMetrics::setStoreConnected(bool connected)
{
    m_store->Set(connected ? 1 : 0);
}
