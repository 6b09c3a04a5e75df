/*
 * Records each launch request and answers the queries about processes from public fields, with no
 * link between a launch and those answers.
 */
#pragma once

#include "platform/instancelauncher.h"

#include <QSet>

// Launches nothing; a test decides what the "new instance" does.
class FakeInstanceLauncher final : public InstanceLauncher {
public:
    Launch launch(const QString& program, const QStringList& arguments) override
    {
        launches.append({ program, arguments });
        return nextLaunch;
    }
    bool isTerminated(qint64 pid) const override { return terminated.contains(pid); }
    bool hasFinishedLaunching(qint64 pid) const override { return finished.contains(pid); }
    qint64 finishedInstanceOf(const QString&) const override { return finishedInstance; }

    struct Call {
        QString program;
        QStringList arguments;
    };
    QList<Call> launches;
    // Returned for every launch until changed, so repeated launches report the same pid.
    Launch nextLaunch { 4242, QString() };
    QSet<qint64> terminated;
    QSet<qint64> finished;
    // Independent of `finished`: adding a pid there does not change this.
    qint64 finishedInstance = 0;
};
