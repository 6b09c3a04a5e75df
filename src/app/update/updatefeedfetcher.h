#pragma once

#include "app/update/updatefeed.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <memory>
#include <variant>

class Clock;
class ClockTimer;

// Fetches and parses the update feed: HTTPS only (plain HTTP on this machine only, also after a redirect), a size
// cap on the body and an overall deadline on the clock. One fetch at a time; a new one drops the earlier.
class UpdateFeedFetcher : public QObject {
    Q_OBJECT
public:
    using Outcome = std::variant<UpdateFeed, QString>;
    using Completion = std::function<void(const Outcome&)>;

    static constexpr qint64 defaultTimeoutMs = 15000;
    static constexpr qint64 defaultMaxBodyBytes = 256 * 1024;
    static constexpr int maxRedirects = 5;

    explicit UpdateFeedFetcher(Clock& clock, QObject* parent = nullptr);
    ~UpdateFeedFetcher() override;

    void setTimeoutMs(qint64 ms) { m_timeoutMs = ms; }
    void setMaxBodyBytes(qint64 bytes) { m_maxBodyBytes = bytes; }

    // The completion runs once, on this object's thread, with the feed or the reason it could not be had.
    void fetch(const QUrl& url, Completion completion);
    bool isFetching() const { return m_reply != nullptr; }

private:
    void onReadyRead();
    void onFinished();
    void finish(const Outcome& outcome);

    Clock& m_clock;
    QNetworkAccessManager m_network;
    std::unique_ptr<ClockTimer> m_deadline;
    QPointer<QNetworkReply> m_reply;
    QByteArray m_body;
    Completion m_completion;
    qint64 m_timeoutMs = defaultTimeoutMs;
    qint64 m_maxBodyBytes = defaultMaxBodyBytes;
};
