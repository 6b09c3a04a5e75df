/*
 * Declares an engine whose registrations and sessions live in two hash tables of this process, so
 * it has no connection to bring up before it can serve.
 */
#pragma once

#include "relayengine.h"

#include <QHash>
#include <QStringList>

class DesktopKeys;

// The single-process engine: every device of the relay is held by this process.
class MemoryEngine : public RelayEngine {
    Q_OBJECT
public:
    explicit MemoryEngine(DesktopKeys& keys, QObject* parent = nullptr);

    // Constant, because no shared store has to be reached first; the Redis engine's answer changes
    // with its links.
    bool ready() const override { return true; }
    QString newToken() override;
    void admit(const DeviceClaim& claim, Done done) override;
    void join(const QString& id, const QString& token, const QString& sessionId, Done done) override;
    void release(const QString& id, const QString& token) override;
    void send(const QString& targetId, const QByteArray& text, std::function<void(bool)> done) override;

    // The size is narrowed from Qt's wider container size type to int.
    int sessionCount() const { return int(m_sessions.size()); }

private:
    struct Device {
        QString token;
        QString type;
        QString sessionId;
        QByteArray keyHash;
    };
    struct Session {
        QString pc;
        QString mobile;
        QStringList waiting;
        bool announced = false;
    };

    Verdict checkKeys(const DeviceClaim& claim) const;
    void evict(const QString& id, const QString& reason);
    void enter(const QString& id, const QString& sessionId);
    void leave(const QString& id);
    void promoteWaiting(Session& session);
    void pairIfComplete(const QString& sessionId, const QString& newcomerId);

    // Kept as a reference, not owned: the keys object must outlive the engine.
    DesktopKeys& m_keys;
    QHash<QString, Device> m_devices;
    QHash<QString, Session> m_sessions;
    // Starts at zero with each engine object, so the count alone does not tell one engine's run
    // from another's.
    quint64 m_tokens = 0;
};
