#pragma once

#include "net/relay/relaytask.h"

#include <QList>
#include <QMutex>
#include <QPointer>
#include <QStringList>

// A relay task the test drives: each event is emitted on the task's thread and handled before the call returns.
class FakeRelayTask final : public RelayTask {
    Q_OBJECT
public:
    FakeRelayTask(const QUrl& url, QObject* parent);

    void resume() override;
    void cancel() override;
    void sendText(const QString& text, SendCompletion completion) override;

    QUrl url() const { return m_url; }
    bool isResumed() const;
    bool isCancelled() const;
    QStringList sent() const;
    // Every later send fails with this description.
    void failSends(const QString& error);

    void open();
    void close(int code, const QString& reason = QString());
    void complete(const QString& error = QString());
    void failReceive(const QString& error);
    void receive(const QString& text);
    void receiveBinary(const QByteArray& data);

private:
    void onOwnThread(const std::function<void()>& work);

    const QUrl m_url;
    mutable QMutex m_mutex;
    bool m_resumed = false;
    bool m_cancelled = false;
    QStringList m_sent;
    std::optional<QString> m_sendError;
};

// Makes fake tasks and remembers them in order of creation.
class FakeRelayTasks {
public:
    RelayTaskFactory factory();
    int count() const;
    FakeRelayTask* at(int index) const;
    // Waits (in real time) until the client has created task number n, counting from 1.
    FakeRelayTask* waitFor(int n) const;

private:
    mutable QMutex m_mutex;
    QList<QPointer<FakeRelayTask>> m_tasks;
};
