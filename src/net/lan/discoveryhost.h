#pragma once

#include <QStringList>
#include <QStringView>

// Which Host header a discovery request may carry. A web page that rebinds its own name to this machine sends
// that name; a phone addresses the desktop by IP. So only IP literals, localhost and this machine's own names
// are answered.
class DiscoveryHost {
public:
    // The names by which this machine may be addressed, lower-cased: its host name, the short form of it and the
    // .local form of that.
    static QStringList machineNames();

    // host is the header's value: a name or an IPv4 literal, or an IPv6 literal in brackets, each with or without
    // a port. machineNames are lower-case.
    static bool isAllowed(QStringView host, const QStringList& machineNames);
};
