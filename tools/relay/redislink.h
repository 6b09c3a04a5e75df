#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

struct redisAsyncContext;
struct redisReply;
class RedisQtAdapter;

// One connection to Redis through hiredis on the Qt event loop: connects (and reconnects after a loss), logs in,
// selects the database, and sends commands whose replies come back to callbacks. A link that carries SUBSCRIBE
// hands every pushed message to the push handler.
class RedisLink : public QObject {
    Q_OBJECT
public:
    struct Address {
        QString host = QStringLiteral("127.0.0.1");
        int port = 6379;
        QByteArray user;
        QByteArray password;
        int database = 0;
    };
    // redis://[[USER]:PASSWORD@]HOST[:PORT][/DB]; nothing, with a reason, for anything else.
    static std::optional<Address> parse(const QString& url, QString* error);

    // reply is nullptr when the command failed to reach Redis or the link went down before its answer.
    using Reply = std::function<void(redisReply* reply)>;

    RedisLink(Address address, QString name, QObject* parent = nullptr);
    ~RedisLink() override;

    void open();
    bool isUp() const { return m_up; }
    void command(const QList<QByteArray>& arguments, Reply reply);
    void setPushHandler(std::function<void(redisReply*)> handler) { m_push = std::move(handler); }
    // Bytes of commands sent and not yet answered.
    qint64 pendingBytes() const { return m_pendingBytes; }

signals:
    void up();
    void down();

private:
    static void onConnect(const redisAsyncContext* context, int status);
    static void onDisconnect(const redisAsyncContext* context, int status);
    static void onReply(redisAsyncContext* context, void* reply, void* data);
    static void onPush(redisAsyncContext* context, void* reply, void* data);

    void lost(const QString& reason);
    void detachAdapter();
    void send(const QList<QByteArray>& arguments, Reply reply, bool push);

    Address m_address;
    QString m_name;
    redisAsyncContext* m_context = nullptr;
    RedisQtAdapter* m_adapter = nullptr;
    std::function<void(redisReply*)> m_push;
    qint64 m_pendingBytes = 0;
    bool m_up = false;
    bool m_closing = false;
    bool m_lossLogged = false;
};
