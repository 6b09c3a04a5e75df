#pragma once

class QHostAddress;

// Whether a peer is on this machine's local network: loopback, link-local, or a private range (10/8, 172.16/12,
// 192.168/16, IPv6 unique local). The browser page and its sessions are offered to these alone.
class LanPeer {
public:
    static bool isLocal(const QHostAddress& address);
};
