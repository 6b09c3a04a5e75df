#pragma once

#include "redisprocess.h"
#include "relayprocess.h"

#include <memory>
#include <vector>

// The relays a test talks to: one relay on its own, or several sharing a test-owned Redis. Tests put the desktop
// on the first and everybody else on the last, so that with Redis every rule is kept across instances.
class RelayCluster {
public:
    enum class Kind { Single, Redis };

    bool start(Kind kind, const QStringList& arguments = {}, int instances = 2);
    RelayProcess& relay(int index) { return *m_relays.at(size_t(index)); }
    QString first() const { return m_relays.front()->url(); }
    QString last() const { return m_relays.back()->url(); }
    int size() const { return int(m_relays.size()); }
    RedisProcess& redis() { return m_redis; }
    // Starts one more instance on the same Redis with the arguments given at start.
    bool add();

private:
    Kind m_kind = Kind::Single;
    QStringList m_arguments;
    RedisProcess m_redis;
    std::vector<std::unique_ptr<RelayProcess>> m_relays;
};

inline const char* kindName(RelayCluster::Kind kind)
{
    return kind == RelayCluster::Kind::Single ? "Single" : "Redis";
}
