#pragma once

#include "app/model/phonerequest.h"
#include "app/model/phonetext.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class Clock;
class ClockTimer;

// The open requests and what waits with them, within their bounds: one request per phone, a few at once, one new
// one per address per interval, a deadline each. Main thread only.
class PhoneRequests {
public:
    struct Limits {
        qint64 answerDeadlineMs;
        qint64 requestIntervalMs;
        int maxOpenRequests;
        int maxWaitingTexts;
        qint64 maxWaitingBytes;
    };

    struct Request {
        PhoneRequest info;
        // Which phone: its trusted-phone key, or a key of its LAN session while it has not described itself.
        QString phoneKey;
        // LAN sessions whose texts wait here (a phone that reconnects keeps its request).
        QSet<quint64> lanSessions;
        QList<PhoneText> texts;
        qint64 bytes = 0;
        // Texts counted against the bound, repeats of an id that waits included.
        int arrivals = 0;
        qint64 deadlineMs = 0;
        std::unique_ptr<ClockTimer> deadline;
    };

    enum class Refusal { None, RateLimited, Full };
    enum class Added { Waiting, Merged, OverBound };

    // context owns the deadline timers; expired is called with a request's id when it times out.
    PhoneRequests(Clock& clock, QObject* context, Limits limits, std::function<void(quint64 id)> expired);
    ~PhoneRequests();

    Request* find(const QString& phoneKey);
    Request* byId(quint64 id);
    const Request* byId(quint64 id) const;
    // Oldest first.
    const std::vector<std::unique_ptr<Request>>& all() const { return m_requests; }
    bool isEmpty() const { return m_requests.empty(); }

    // Whether a new request for a phone at this address may open now.
    Refusal mayOpen(const QString& address) const;
    Request& open(const QString& phoneKey, PhoneRequest info, const QString& address);
    std::unique_ptr<Request> take(quint64 id);
    void rekey(Request& request, const QString& phoneKey) { request.phoneKey = phoneKey; }

    // A repeat of an id that already waits answers with it instead of waiting twice. The text is taken unless it
    // is over the bound.
    Added add(Request& request, PhoneText& text);
    // Moves what waits in from into into, as far as the bounds allow; returns the texts that did not fit.
    QList<PhoneText> merge(Request& from, Request& into);

private:
    Clock& m_clock;
    QObject* m_context;
    Limits m_limits;
    std::function<void(quint64)> m_expired;
    std::vector<std::unique_ptr<Request>> m_requests;
    // When each address last opened a request (uptime ms); entries older than the interval are dropped.
    mutable QHash<QString, qint64> m_lastOpened;
    quint64 m_nextId = 0;
};
