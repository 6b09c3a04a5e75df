#pragma once

#include <QHash>
#include <QString>

#include <memory>

namespace prometheus {
class Counter;
class Exposer;
class Gauge;
class Registry;
template <typename T> class Family;
} // namespace prometheus

// The relay's figures in the Prometheus text format, served at http://ADDRESS/metrics on a port of their own
// (each of several instances sharing the relay's port has its own figures, and they stay off the public port).
// Counters are bumped on the relay's thread; the server thread reads them when scraped.
class RelayMetrics {
public:
    RelayMetrics();
    ~RelayMetrics();

    // Starts serving at host:port; false with a reason when the port cannot be opened.
    bool expose(const QString& host, quint16 port, QString* error);
    quint16 port() const;

    void connected(const QString& type, int delta);
    void setSessions(double count);
    void setPaired(double count);
    void forwarded(qint64 bytes);
    void dropped(const QString& reason);
    void closed(const QString& reason);
    void setBuffered(double bytes);
    void setBudget(double bytes);
    void setMaxDevices(double count);
    void setStoreConnected(bool connected);

private:
    std::shared_ptr<prometheus::Registry> m_registry;
    std::unique_ptr<prometheus::Exposer> m_exposer;
    std::shared_ptr<class ProcessCollector> m_process;
    prometheus::Family<prometheus::Counter>* m_dropped;
    prometheus::Family<prometheus::Counter>* m_closed;
    QHash<QString, prometheus::Counter*> m_droppedBy;
    QHash<QString, prometheus::Counter*> m_closedBy;
    prometheus::Gauge* m_pcs;
    prometheus::Gauge* m_mobiles;
    prometheus::Gauge* m_sessions;
    prometheus::Gauge* m_paired;
    prometheus::Counter* m_messages;
    prometheus::Counter* m_bytes;
    prometheus::Gauge* m_buffered;
    prometheus::Gauge* m_budget;
    prometheus::Gauge* m_maxDevices;
    prometheus::Gauge* m_store;
};
