/*
 * Decides whether a Host header value names this machine. isAllowed peels off brackets, port and a
 * trailing dot, then accepts an IP literal, localhost or an entry of the list that machineNames
 * builds.
 */
#include "net/lan/discoveryhost.h"

#include <QHostAddress>
#include <QSysInfo>

namespace {

bool isDigits(QStringView text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

bool isPort(QStringView text)
{
    // The five-digit limit runs before toInt, so the number cannot overflow; 99999 still parses
    // and fails the range check.
    return isDigits(text) && text.size() <= 5 && text.toInt() <= 65535;
}

bool isIPv4Literal(QStringView text)
{
    const auto parts = text.split(u'.');
    return parts.size() == 4 && std::all_of(parts.begin(), parts.end(), [](QStringView part) {
        return isDigits(part) && part.size() <= 3 && part.toInt() <= 255;
    });
}

} // namespace

QStringList DiscoveryHost::machineNames()
{
    const QString full = QSysInfo::machineHostName().toLower();
    if (full.isEmpty())
        return {};
    // A host name of desk.lan gives desk.lan, desk and desk.local.
    const QString shortName = full.section(u'.', 0, 0);
    QStringList names { full };
    if (shortName != full)
        names << shortName;
    names << shortName + QStringLiteral(".local");
    return names;
}

bool DiscoveryHost::isAllowed(QStringView host, const QStringList& machineNames)
{
    if (host.startsWith(u'[')) {
        const qsizetype close = host.indexOf(u']');
        if (close < 0)
            return false;
        const QStringView rest = host.sliced(close + 1);
        if (!rest.isEmpty() && !(rest.startsWith(u':') && isPort(rest.sliced(1))))
            return false;
        // For [::1]:8080 close is 4, so the three characters ::1 reach the parser; an IPv4 address
        // in brackets is refused by the protocol check.
        const QHostAddress address(host.sliced(1, close - 1).toString());
        return address.protocol() == QAbstractSocket::IPv6Protocol;
    }

    QStringView name = host;
    if (const qsizetype colon = host.indexOf(u':'); colon >= 0) {
        // A second colon means an IPv6 literal without its brackets, which no client sends.
        if (!isPort(host.sliced(colon + 1)))
            return false;
        name = host.first(colon);
    }
    // A fully qualified name may end in a dot; a missing header arrives empty and fails just
    // below.
    if (name.endsWith(u'.'))
        name.chop(1);
    if (name.isEmpty())
        return false;
    if (isIPv4Literal(name) || name.compare(u"localhost", Qt::CaseInsensitive) == 0)
        return true;
    const QString lower = name.toString().toLower();
    return machineNames.contains(lower);
}
