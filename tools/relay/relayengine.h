#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>

// What a device asks for when it connects.
struct DeviceClaim {
    QString id;
    QString type;
    QString sessionId;
    // SHA-256 (hex) of the desktop key it carries, empty without one.
    QByteArray keyHash;
    // Names this one connection of the device, unique across relay instances.
    QString token;
};

// The engine's answer: accepted, or the close code and reason to refuse with.
struct Verdict {
    int code = 0;
    QString reason;
    bool accepted() const { return code == 0; }
};

// A pairing event for a device: device_matched, device_joined or device_left, naming the other party.
struct RelayEvent {
    QString type;
    QString otherId;
    QString otherType;
    QString sessionId;
};

// Who is connected, which sessions pair whom, and which keys own which sessions. The server keeps the sockets and
// forwards between devices of its own; the engine reaches devices it does not hold (through deliver on the
// instance that holds them), tells which connection a newer one replaces (kick), and announces pairs (event).
// Every answer may come later than the call; callbacks and signals come on the caller's thread.
class RelayEngine : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(const Verdict&)>;

    using QObject::QObject;

    // Whether devices can be served now (the shared store is reachable).
    virtual bool ready() const = 0;
    virtual QString newToken() = 0;
    // Registers the device, replacing an earlier connection of its id, and joins the session it names.
    virtual void admit(const DeviceClaim& claim, Done done) = 0;
    // Moves a registered device into another session (join_session).
    virtual void join(const QString& id, const QString& token, const QString& sessionId, Done done) = 0;
    // The connection is gone: its session is left and its registration removed (unless a newer one replaced it).
    virtual void release(const QString& id, const QString& token) = 0;
    // Sends text to a device held elsewhere; delivered says whether anyone holds it.
    virtual void send(const QString& targetId, const QByteArray& text, std::function<void(bool delivered)> done) = 0;
    // Bytes waiting to go out to the shared store, counted against the server's send budget.
    virtual qint64 bufferedBytes() const { return 0; }

signals:
    void deliver(const QString& id, const QByteArray& text);
    void event(const QString& id, const RelayEvent& event);
    void kick(const QString& id, const QString& token, int code, const QString& reason);
    // Registrations the shared store no longer holds (they expired while the store was out of reach).
    void lost(const QString& id, const QString& token);
    void readyChanged(bool ready);
};
