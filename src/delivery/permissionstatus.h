#pragma once

#include "platform/cancellablewait.h"
#include "platform/permissionprobe.h"

#include <QObject>
#include <QPointer>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class Clock;

// The process-wide, cached answer to whether this process may post key events, renewed off the main thread.
// Main thread only.
class PermissionStatus : public QObject {
    Q_OBJECT
public:
    PermissionStatus(std::shared_ptr<PermissionProbe> probe, Clock& clock, QObject* parent = nullptr);
    ~PermissionStatus() override;

    // The process-wide instance; it has no probe (permission missing) until setProbe.
    static PermissionStatus& shared();
    void setProbe(std::shared_ptr<PermissionProbe> probe);

    // 0 granted, 1 denied, 2 undetermined; none until the first check has finished.
    std::optional<int> hidPostEventAccess() const { return m_hidPostEventAccess; }
    bool axTrusted() const { return m_axTrusted; }
    bool cgPreflight() const { return m_cgPreflight; }
    bool canPostEvents() const;
    // A check has finished: until then the permission is unknown, which is not the same as refused.
    bool hasAnswered() const { return m_hidPostEventAccess.has_value(); }
    // Answered, by a probe whose answer never changes: a fresh check would tell nothing new.
    bool isAnswerFinal() const { return hasAnswered() && m_probe && m_probe->answerNeverChanges(); }
    bool needsRestart() const { return m_axTrusted && !canPostEvents(); }
    PermissionFacts facts() const { return m_facts; }

    // Renews the cached status; callers arriving while a check is under way share it.
    QCoro::Task<bool> refreshPermissionStatus();
    void startPermissionRefresh();
    void stopPermissionRefresh();
    bool isRefreshRunning() const { return m_loopWait != nullptr; }
    bool isCheckUnderWay() const { return m_checkUnderWay; }
    void requestPostEventPermission();

    QString permissionDiagnostics() const;
    // What keeps texts from being typed here, in the user's words, for the status line and the terminal; empty
    // while keys can be posted.
    QString missingPermissionText() const;
    static QString missingPermissionText(const PermissionFacts& facts, bool checked);
    static QString applicationDisplayName();
    // The running executable, resolved.
    static QString applicationPath();

    // Test hook: the number of system checks started.
    int checkCount() const { return m_checkCount; }

Q_SIGNALS:
    // The periodic re-check ran: windows re-read the status.
    void refreshAccessibilityTrust();
    void checkFinished(bool canPostEvents);

private:
    void startCheck();
    QCoro::Task<void> runRefreshLoop(quint64 generation);

    std::shared_ptr<PermissionProbe> m_probe;
    Clock& m_clock;
    std::optional<int> m_hidPostEventAccess;
    bool m_axTrusted = false;
    bool m_cgPreflight = false;
    PermissionFacts m_facts;
    bool m_checkUnderWay = false;
    int m_checkCount = 0;
    quint64 m_loopGeneration = 0;
    QPointer<CancellableWait> m_loopWait;
    bool m_requested = false;
};
