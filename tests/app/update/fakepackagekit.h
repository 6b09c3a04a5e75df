#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusObjectPath>
#include <QList>
#include <QObject>
#include <QStringList>

#include <memory>
#include <vector>

class FakePackageKitTransaction;

// PackageKit for tests, on a bus connection of its own: each CreateTransaction makes a transaction object whose
// RefreshCache and GetUpdates answer as set below, with Package, ErrorCode and Finished signals sent after the
// method reply, as the daemon does. Every call is recorded ("SetHints interactive=false,background=true").
class FakePackageKit : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.PackageKit")
public:
    struct Package {
        uint info;
        QString packageId;
    };
    // A transaction's end: PackageKit's exit code (1 success, 2 failed) and, when not empty, its ErrorCode.
    struct Ending {
        uint exit = 1;
        uint errorCode = 0;
        QString errorDetails;
    };

    explicit FakePackageKit(QDBusConnection bus);
    ~FakePackageKit() override;

    QList<Package> updates;
    Ending refreshEnding;
    Ending updatesEnding;
    // RefreshCache answered with a D-Bus error, as when the policy refuses it.
    bool refuseRefresh = false;
    // Transactions that never finish, as behind another program's lock.
    bool neverFinish = false;
    QStringList calls;

public Q_SLOTS:
    QDBusObjectPath CreateTransaction();

private:
    friend class FakePackageKitTransaction;
    void end(const QString& path, const QList<Package>& packages, const Ending& ending);

    QDBusConnection m_bus;
    std::vector<std::unique_ptr<FakePackageKitTransaction>> m_transactions;
};

class FakePackageKitTransaction : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.PackageKit.Transaction")
public:
    FakePackageKitTransaction(FakePackageKit& daemon, QString path);

public Q_SLOTS:
    void SetHints(const QStringList& hints);
    void RefreshCache(bool force);
    void GetUpdates(qulonglong filter);
    void Cancel();

private:
    FakePackageKit& m_daemon;
    const QString m_path;
};
