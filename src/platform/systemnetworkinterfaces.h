#pragma once

#include "platform/networkinterfaces.h"

#include <QByteArray>

// getifaddrs/getnameinfo and the kernel's routing table (/proc/net/route).
class SystemNetworkInterfaces final : public NetworkInterfaces {
public:
    explicit SystemNetworkInterfaces(QString routeTablePath = QStringLiteral("/proc/net/route"));

    std::optional<QList<NetworkInterfaceEntry>> entries() const override;
    QString defaultRouteInterface() const override;

    // The interface of the usable default route with the lowest metric in a /proc/net/route table.
    static QString defaultRouteInterfaceIn(const QByteArray& routeTable);

private:
    QString m_routeTablePath;
};
