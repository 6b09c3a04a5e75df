#pragma once

#include "platform/frontmostapplication.h"
#include "platform/wayland/swayipcconnection.h"

#include <memory>

class Clock;
class QSocketNotifier;

// The focused window from sway's IPC: its process, its app_id (or WM_CLASS for Xwayland windows) and so its paste
// shortcut. When sway cannot be asked, the focus is unknown rather than absent.
//
// The tree is asked for again only when sway has sent a window or workspace event since the last answer, or when
// that answer is older than answerLifetimeMs; otherwise one small question on the event connection confirms the
// remembered answer, cheap enough before every typed key. Events are read as they come, so sway never has to hold
// them for us.
class SwayFrontmostApplication final : public FrontmostApplication {
public:
    static constexpr qint64 answerLifetimeMs = 500;

    explicit SwayFrontmostApplication(const QString& socketPath);
    SwayFrontmostApplication(const QString& socketPath, Clock& clock);
    ~SwayFrontmostApplication() override;

    std::optional<FrontmostApp> current() override;
    // SWAYSOCK names a socket that answers.
    static bool reachable(const QString& socketPath);

private:
    void watch();
    void readEvents();
    void take(SwayIpcConnection::Events events);
    std::optional<FrontmostApp> ask();
    void noteFailure(const QString& reason);

    Clock& m_clock;
    SwayIpcConnection m_connection;
    SwayIpcConnection m_events;
    std::unique_ptr<QSocketNotifier> m_notifier;
    qint64 m_nextWatchAttemptMs = 0;
    bool m_changed = true;
    bool m_haveAnswer = false;
    std::optional<FrontmostApp> m_answer;
    qint64 m_answeredAtMs = 0;
    // Logged when asking starts to fail and when it works again, not on every key.
    bool m_failing = false;
};
