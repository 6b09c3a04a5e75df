#include "app/model/firewallhint.h"

// By port rather than by the package's service names: right for any --lan-port, and without the package too.
QString FirewallHint::ufwCommand(quint16 port)
{
    return QStringLiteral("sudo ufw allow %1/tcp").arg(port);
}

QString FirewallHint::firewalldCommand(quint16 port)
{
    return QStringLiteral("sudo firewall-cmd --permanent --add-port=%1/tcp && sudo firewall-cmd --reload").arg(port);
}

QString FirewallHint::text(quint16 port)
{
    return QStringLiteral("手机连不上时，可能是防火墙挡住了局域网端口 TCP %1。放行这个端口：\nufw：%2\nfirewalld：%3")
        .arg(port)
        .arg(ufwCommand(port), firewalldCommand(port));
}
