#pragma once

#include "platform/networkinterfaces.h"

// Interfaces as a test describes them.
class FakeNetworkInterfaces final : public NetworkInterfaces {
public:
    std::optional<QList<NetworkInterfaceEntry>> entries() const override { return m_entries; }
    QString defaultRouteInterface() const override { return m_defaultRoute; }

    // Adds an IPv4 entry.
    void add(const QString& name, const QString& address, quint32 flags = 0);
    void setEntries(std::optional<QList<NetworkInterfaceEntry>> entries) { m_entries = std::move(entries); }
    void setDefaultRouteInterface(const QString& name) { m_defaultRoute = name; }
    // Makes entries() fail as getifaddrs does.
    void setFailing() { m_entries.reset(); }

private:
    std::optional<QList<NetworkInterfaceEntry>> m_entries = QList<NetworkInterfaceEntry>();
    QString m_defaultRoute;
};
