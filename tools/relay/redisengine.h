#pragma once

#include "redislink.h"
#include "relayengine.h"

#include <QHash>

class QTimer;

// The engine shared by several relay instances through one Redis: registrations of connected devices that
// expire unless their instance renews them, sessions, desktop keys (as SHA-256 only), all changed atomically
// by the Lua scripts in lua/; what is meant for a device held by another instance is published on that
// instance's channel. Instances never talk to each other directly.
class RedisEngine : public RelayEngine {
    Q_OBJECT
public:
    struct Options {
        QString url;
        int ttlMs = 10'000;
        qint64 keepKeysMs = 90ll * 24 * 3600 * 1000;
    };

    explicit RedisEngine(Options options, QObject* parent = nullptr);
    ~RedisEngine() override;

    // Checks the address and starts connecting; false with a reason for an unusable address.
    bool start(QString* error);

    bool ready() const override { return m_ready; }
    QString newToken() override;
    void admit(const DeviceClaim& claim, Done done) override;
    void join(const QString& id, const QString& token, const QString& sessionId, Done done) override;
    void release(const QString& id, const QString& token) override;
    void send(const QString& targetId, const QByteArray& text, std::function<void(bool)> done) override;
    qint64 bufferedBytes() const override;

private:
    struct Script {
        QByteArray body;
        QByteArray sha;
    };
    void run(const QByteArray& name, QList<QByteArray> arguments, RedisLink::Reply reply);
    void onPush(redisReply* reply);
    void onMessage(const QByteArray& payload);
    void refresh();
    void updateReady();

    Options m_options;
    QByteArray m_instance;
    QHash<QByteArray, Script> m_scripts;
    RedisLink* m_commands = nullptr;
    RedisLink* m_subscriber = nullptr;
    QTimer* m_refreshTimer;
    // The registrations this instance holds, by token.
    QHash<QString, QString> m_held;
    quint64 m_tokens = 0;
    bool m_subscribed = false;
    bool m_ready = false;
};
