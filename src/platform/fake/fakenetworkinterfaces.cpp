/*
 * Appends IPv4 entries, starting a fresh list if setFailing() had removed it.
 */
#include "platform/fake/fakenetworkinterfaces.h"

void FakeNetworkInterfaces::add(const QString& name, const QString& address, quint32 flags)
{
    if (!m_entries)
        m_entries.emplace();
    m_entries->append({ name, flags, NetworkInterfaceEntry::Family::IPv4, address });
}
