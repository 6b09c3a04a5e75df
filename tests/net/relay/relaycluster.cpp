/*
 * Brings up one relay, or a Redis and then the relays that use it, because their arguments need
 * its URL. The first failure ends the start.
 */
#include "relaycluster.h"

bool RelayCluster::start(Kind kind, const QStringList& arguments, int instances)
{
    m_kind = kind;
    m_arguments = arguments;
    if (kind == Kind::Single)
        return add();
    // Short registrations, so that a killed instance's devices expire within the test.
    m_arguments << QStringLiteral("--redis-ttl-ms") << QStringLiteral("1500");
    if (!m_redis.start())
        return false;
    for (int i = 0; i < instances; ++i)
        if (!add())
            return false;
    return true;
}

bool RelayCluster::add()
{
    auto relay = std::make_unique<RelayProcess>();
    // A copy, so the Redis URL does not pile up in the shared list with each added relay.
    QStringList arguments = m_arguments;
    if (m_kind == Kind::Redis)
        arguments << QStringLiteral("--redis") << m_redis.url();
    if (!relay->start(0, arguments))
        return false;
    m_relays.push_back(std::move(relay));
    return true;
}
