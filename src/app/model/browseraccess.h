#pragma once

#include <QString>

// The browser page's secret and the address that carries it. The token is made once and kept in a file of its
// own (0600) so that a page left open on a phone keeps working across restarts; it is never logged. A new one
// can be made at any time, which ends every page opened with the old one.
class BrowserAccess {
public:
    // With an empty file the token lasts for the run.
    explicit BrowserAccess(QString tokenFile);

    const QString& token() const { return m_token; }
    void regenerate();
    // The page at a LAN address (IPv4, or IPv6 without brackets) and port, the token after "#" so that it never
    // leaves the phone in a request line.
    QString address(const QString& ip, quint16 port) const;

private:
    bool load();
    void store();

    QString m_file;
    QString m_token;
};
