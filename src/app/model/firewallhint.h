#pragma once

#include <QString>

// What to tell a user whose phone does not connect: a firewall (ufw, firewalld) may hold the LAN port, and the one
// command for each that opens it.
class FirewallHint {
public:
    static QString text(quint16 port);
    static QString ufwCommand(quint16 port);
    static QString firewalldCommand(quint16 port);
};
