#pragma once

#include "platform/frontmostapplication.h"
#include "platform/wayland/swayipcconnection.h"

// The focused window from sway's IPC: its process, its app_id (or WM_CLASS for Xwayland windows) and so its paste
// shortcut. When sway cannot be asked, the focus is unknown rather than absent.
class SwayFrontmostApplication final : public FrontmostApplication {
public:
    explicit SwayFrontmostApplication(const QString& socketPath);

    std::optional<FrontmostApp> current() override;
    // SWAYSOCK names a socket that answers.
    static bool reachable(const QString& socketPath);

private:
    void noteFailure(const QString& reason);

    SwayIpcConnection m_connection;
    // Logged when asking starts to fail and when it works again, not on every key.
    bool m_failing = false;
};
