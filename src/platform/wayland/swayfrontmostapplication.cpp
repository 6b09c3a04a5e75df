#include "platform/wayland/swayfrontmostapplication.h"

#include "diagnostics/log.h"
#include "platform/clock.h"
#include "platform/wayland/swayfocusedwindow.h"
#include "platform/wayland/unknownfocus.h"

#include <QCoreApplication>
#include <QSocketNotifier>

namespace {

// The events that move the focus or change what the focused window is, as every sway version has them (an output
// that goes away moves its workspaces, which says so).
const QByteArray watchedEvents = R"(["window","workspace","shutdown"])";
constexpr qint64 watchRetryMs = 1000;

} // namespace

SwayFrontmostApplication::SwayFrontmostApplication(const QString& socketPath)
    : SwayFrontmostApplication(socketPath, Clock::system())
{
}

SwayFrontmostApplication::SwayFrontmostApplication(const QString& socketPath, Clock& clock)
    : m_clock(clock)
    , m_connection(socketPath)
    , m_events(socketPath)
{
}

SwayFrontmostApplication::~SwayFrontmostApplication()
{
    // The notifier goes before the socket it watches.
    m_notifier.reset();
    m_events.close();
}

bool SwayFrontmostApplication::reachable(const QString& socketPath)
{
    if (socketPath.isEmpty())
        return false;
    SwayIpcConnection probe(socketPath);
    return probe.request(SwayIpcConnection::getVersion).has_value();
}

void SwayFrontmostApplication::noteFailure(const QString& reason)
{
    if (!m_failing)
        Log(QStringLiteral("[Focus] 无法从 sway 读取当前窗口（%1），按未知窗口处理").arg(reason));
    m_failing = true;
}

void SwayFrontmostApplication::watch()
{
    const qint64 now = m_clock.uptimeMs();
    if (m_notifier || now < m_nextWatchAttemptMs)
        return;
    m_nextWatchAttemptMs = now + watchRetryMs;
    if (!m_events.subscribeTo(watchedEvents))
        return;
    m_notifier = std::make_unique<QSocketNotifier>(m_events.socket(), QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] { readEvents(); });
    // Whatever was answered before the watch began may be stale.
    m_changed = true;
}

void SwayFrontmostApplication::readEvents()
{
    if (m_notifier)
        take(m_events.drainEvents());
}

void SwayFrontmostApplication::take(SwayIpcConnection::Events events)
{
    switch (events) {
    case SwayIpcConnection::Events::None:
        return;
    case SwayIpcConnection::Events::Arrived:
        m_changed = true;
        return;
    case SwayIpcConnection::Events::Lost:
        // Possibly called from the notifier's own signal: it stops watching now and goes later, before the socket
        // closes.
        m_changed = true;
        m_notifier->setEnabled(false);
        m_notifier.release()->deleteLater();
        m_events.close();
        return;
    }
}

std::optional<FrontmostApp> SwayFrontmostApplication::current()
{
    // Events are read before the tree is asked for: one that comes later makes the next call ask again.
    readEvents();
    watch();
    const bool fresh = m_haveAnswer && m_clock.uptimeMs() - m_answeredAtMs < answerLifetimeMs;
    // The remembered answer holds only once sway has said that nothing changed up to this question: a focus change
    // that reached sway before it is in the events that come ahead of the reply, so no key follows such a change.
    if (m_notifier && !m_changed && fresh)
        take(m_events.barrier());
    if (m_notifier && !m_changed && fresh)
        return m_answer;
    m_changed = false;
    m_haveAnswer = false;
    return ask();
}

std::optional<FrontmostApp> SwayFrontmostApplication::ask()
{
    const std::optional<QByteArray> tree = m_connection.request(SwayIpcConnection::getTree);
    if (!tree) {
        noteFailure(m_connection.lastError());
        return unknownFocus();
    }
    const SwayFocusedWindow focused = SwayFocusedWindow::fromTree(*tree);
    if (focused.outcome == SwayFocusedWindow::Outcome::Malformed) {
        noteFailure(QStringLiteral("reply is not a window tree"));
        return unknownFocus();
    }
    if (m_failing)
        Log(QStringLiteral("[Focus] 已恢复从 sway 读取当前窗口"));
    m_failing = false;
    m_answer = focused.outcome == SwayFocusedWindow::Outcome::Nothing
        ? std::nullopt
        : std::optional<FrontmostApp>(focused.toApp(QCoreApplication::applicationPid()));
    m_haveAnswer = true;
    m_answeredAtMs = m_clock.uptimeMs();
    return m_answer;
}
