/*
 * Keeps the open requests in the order they came, each with its waiting texts and a deadline
 * timer. A caller asks mayOpen, then calls open and adds texts; take removes the request and hands
 * it over with its texts still unanswered. Whoever holds a text that was taken or refused must
 * call its completion.
 */
#include "app/model/phonerequests.h"

#include "platform/clock.h"
#include "platform/utf8length.h"

#include <algorithm>

PhoneRequests::PhoneRequests(Clock& clock, QObject* context, Limits limits, std::function<void(quint64)> expired)
    : m_clock(clock)
    , m_context(context)
    , m_limits(limits)
    , m_expired(std::move(expired))
{
}

PhoneRequests::~PhoneRequests() = default;

PhoneRequests::Request* PhoneRequests::find(const QString& phoneKey)
{
    for (const auto& request : m_requests) {
        if (request->phoneKey == phoneKey)
            return request.get();
    }
    return nullptr;
}

PhoneRequests::Request* PhoneRequests::byId(quint64 id)
{
    for (const auto& request : m_requests) {
        if (request->info.id == id)
            return request.get();
    }
    return nullptr;
}

const PhoneRequests::Request* PhoneRequests::byId(quint64 id) const
{
    return const_cast<PhoneRequests*>(this)->byId(id);
}

PhoneRequests::Refusal PhoneRequests::mayOpen(const QString& address) const
{
    const qint64 now = m_clock.uptimeMs();
    // An entry exactly one interval old is dropped, so the address may open again at that moment.
    // Clearing here also keeps the table from growing with addresses long gone.
    m_lastOpened.removeIf([&](const auto& entry) { return now - entry.value() >= m_limits.requestIntervalMs; });
    if (m_lastOpened.contains(address))
        return Refusal::RateLimited;
    if (int(m_requests.size()) >= m_limits.maxOpenRequests)
        return Refusal::Full;
    return Refusal::None;
}

// Does not check the bounds itself: call mayOpen first. The reference stays good while other
// requests open, since each lives on the heap, but only until take hands the request over and its
// new owner drops it.
PhoneRequests::Request& PhoneRequests::open(const QString& phoneKey, PhoneRequest info, const QString& address)
{
    auto request = std::make_unique<Request>();
    // Counting up before use makes the first id 1 and leaves 0 for no request.
    info.id = ++m_nextId;
    request->info = std::move(info);
    request->phoneKey = phoneKey;
    const qint64 now = m_clock.uptimeMs();
    m_lastOpened.insert(address, now);
    request->deadlineMs = now + m_limits.answerDeadlineMs;
    const quint64 id = request->info.id;
    // Captures the id and not the request, so a late call for one already taken finds nothing.
    request->deadline = m_clock.createTimer(m_context, [this, id] { m_expired(id); });
    request->deadline->start(m_limits.answerDeadlineMs, false);
    m_requests.push_back(std::move(request));
    return *m_requests.back();
}

std::unique_ptr<PhoneRequests::Request> PhoneRequests::take(quint64 id)
{
    const auto found = std::find_if(
        m_requests.begin(), m_requests.end(), [id](const auto& request) { return request->info.id == id; });
    if (found == m_requests.end())
        return nullptr;
    std::unique_ptr<Request> request = std::move(*found);
    m_requests.erase(found);
    // Stopped, not destroyed: this may run inside the deadline's own callback.
    request->deadline->stop();
    return request;
}

PhoneRequests::Added PhoneRequests::add(Request& request, PhoneText& text)
{
    const qint64 bytes = utf8Length(text.text);
    // Repeats count as arrivals too, or one id sent endlessly would chain completions without
    // limit. With a bound of 3, a text and two repeats fill the request though one text waits. An
    // OverBound text is left untouched, its completion included.
    if (request.arrivals >= m_limits.maxWaitingTexts || request.bytes + bytes > m_limits.maxWaitingBytes)
        return Added::OverBound;
    ++request.arrivals;
    // Texts without an id can't be recognised as repeats, so each waits on its own.
    if (!text.messageId.isEmpty()) {
        for (PhoneText& waiting : request.texts) {
            if (waiting.messageId != text.messageId)
                continue;
            // One delivery answers both: the phone may have sent it again on a new connection.
            waiting.completion
                = [first = std::move(waiting.completion), again = std::move(text.completion)](bool delivered) {
                      first(delivered);
                      again(delivered);
                  };
            // Of the repeat only the completion is kept; the text that waited first is the one
            // delivered, and the byte and text counts stay as they were.
            return Added::Merged;
        }
    }
    request.bytes += bytes;
    request.texts.append(std::move(text));
    request.info.waitingTexts = int(request.texts.size());
    return Added::Waiting;
}

QList<PhoneText> PhoneRequests::merge(Request& from, Request& into)
{
    QList<PhoneText> refused;
    for (PhoneText& text : from.texts) {
        // Safe to move afterwards, because add takes nothing from a text it finds over the bound.
        if (add(into, text) == Added::OverBound)
            refused.append(std::move(text));
    }
    from.texts.clear();
    from.bytes = 0;
    from.info.waitingTexts = 0;
    // The sessions move even when some texts did not fit, so the answer to the remaining request
    // reaches every connection.
    into.lanSessions.unite(from.lanSessions);
    return refused;
}
