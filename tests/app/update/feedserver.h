#pragma once

#include <QByteArray>
#include <QList>
#include <QTcpServer>

// A one-answer-per-request HTTP server on 127.0.0.1 that serves whatever the test sets, or nothing at all.
class FeedServer : public QTcpServer {
    Q_OBJECT
public:
    FeedServer();

    QString url(const QString& path = QStringLiteral("/feed.json")) const;
    // The whole response, status line and headers included; empty: accept and never answer.
    void setResponse(const QByteArray& response) { m_response = response; }
    static QByteArray ok(const QByteArray& body);
    static QByteArray redirect(const QString& location);
    int requests() const { return m_requests; }

private:
    QByteArray m_response;
    int m_requests = 0;
};
