#pragma once

#include "platform/permissionprobe.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

// Answers with `granted`; counts the checks. Safe to call from any thread. While held, a check waits for release():
// the answer of a system that is slow to reply.
class FakePermissionProbe final : public PermissionProbe {
public:
    PermissionFacts check() override
    {
        {
            std::unique_lock lock(m_mutex);
            m_released.wait(lock, [this] { return !m_held; });
        }
        ++checks;
        PermissionFacts facts;
        facts.granted = granted;
        facts.input = QStringLiteral("fake");
        facts.x11WindowsOnly = x11WindowsOnly;
        return facts;
    }

    void hold()
    {
        std::lock_guard lock(m_mutex);
        m_held = true;
    }
    void release()
    {
        {
            std::lock_guard lock(m_mutex);
            m_held = false;
        }
        m_released.notify_all();
    }

    std::atomic<bool> granted = true;
    std::atomic<bool> x11WindowsOnly = false;
    std::atomic<int> checks = 0;

private:
    std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_held = false;
};
