#pragma once

#include "platform/instancelauncher.h"

#include <functional>

// Detached processes, followed through /proc and the single-instance lock.
class ProcessInstanceLauncher final : public InstanceLauncher {
public:
    // lockHolder names the process holding the single-instance lock, 0 when none (or this one) does.
    explicit ProcessInstanceLauncher(std::function<qint64()> lockHolder);

    Launch launch(const QString& program, const QStringList& arguments) override;
    bool isTerminated(qint64 pid) const override;
    bool hasFinishedLaunching(qint64 pid) const override;
    qint64 finishedInstanceOf(const QString& executablePath) const override;

private:
    std::function<qint64()> m_lockHolder;
};
