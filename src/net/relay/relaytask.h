#pragma once

#include <QObject>
#include <QUrl>

#include <functional>
#include <optional>

// One connection attempt to the relay and, once open, the connection itself. It lives on the relay client's
// thread and reports there. After cancel() it reports nothing more and deletes itself once its connection is
// down, so the client never owns it past that point.
class RelayTask : public QObject {
    Q_OBJECT
public:
    // Called once, with the error's description or none when the message was handed to the connection.
    using SendCompletion = std::function<void(const std::optional<QString>& error)>;

    using QObject::QObject;

    virtual void resume() = 0;
    // Ends the attempt or connection with close code 1001 (going away).
    virtual void cancel() = 0;
    virtual void sendText(const QString& text, SendCompletion completion) = 0;

Q_SIGNALS:
    void opened();
    // The relay closed the connection; reason is its close frame's text, as sent.
    void closed(int closeCode, const QString& reason);
    // The attempt or connection has ended; error is empty when it ended without one.
    void completed(const QString& error);
    void receiveFailed(const QString& error);
    void textReceived(const QString& text);
    void binaryReceived(const QByteArray& data);
};

// Creates a task for the URL as a child of parent, on the calling thread.
using RelayTaskFactory = std::function<RelayTask*(const QUrl& url, QObject* parent)>;
