#pragma once

#include "platform/packageupdates.h"

#include <QDBusConnection>
#include <QObject>

#include <memory>

class Clock;
class ClockTimer;
class QDBusMessage;
class QDBusServiceWatcher;

// Asks PackageKit on the system bus (the service software centres use) whether the package has an update: the
// package sources are refreshed first (a failure there is logged and the cached lists are used), then the list of
// updates is read. Bounded by a deadline on the clock, after which the transaction is cancelled; a daemon that
// leaves the bus meanwhile (it crashed) ends the check at once.
class PackageKitUpdates final : public QObject, public PackageUpdates {
    Q_OBJECT
public:
    static constexpr qint64 defaultTimeoutMs = 180 * 1000;

    PackageKitUpdates(QDBusConnection bus, Clock& clock, QString packageName, QObject* parent = nullptr);
    ~PackageKitUpdates() override;

    void setTimeoutMs(qint64 ms) { m_timeoutMs = ms; }
    void check(bool userInitiated, Completion completion) override;

private Q_SLOTS:
    void onPackage(uint info, const QString& packageId, const QString& summary, const QDBusMessage& message);
    void onErrorCode(uint code, const QString& details, const QDBusMessage& message);
    void onFinished(uint exit, uint runtime, const QDBusMessage& message);

private:
    enum class Step { Refresh, Updates };

    void beginTransaction(Step step);
    void run(const QString& transaction);
    void transactionFailed(const QString& reason);
    void watchTransaction(const QString& path, bool watch);
    void finish(const Outcome& outcome);
    // Forgets the check under way and cancels its transaction; its completion is not called.
    void reset();

    QDBusConnection m_bus;
    const QString m_packageName;
    std::unique_ptr<ClockTimer> m_deadline;
    QDBusServiceWatcher* m_watcher = nullptr;
    qint64 m_timeoutMs = defaultTimeoutMs;
    Completion m_completion;
    bool m_userInitiated = false;
    quint64 m_generation = 0;
    Step m_step = Step::Refresh;
    QString m_transaction;
    std::optional<QString> m_newerVersion;
    uint m_errorCode = 0;
    QString m_errorDetails;
};
