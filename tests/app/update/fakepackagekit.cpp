/*
 * Acts as the PackageKit daemon on a test bus. CreateTransaction exports a new transaction object,
 * whose methods write to the daemon's shared list of calls; RefreshCache and GetUpdates then pass
 * their configured result to end(), which sends the signals as hand-built messages from the
 * transaction's path. The signals are queued on the event loop, so a test has to keep it running
 * to receive them.
 */
#include "fakepackagekit.h"

#include <QDBusMessage>
#include <QTimer>

namespace {

const QString transactionInterface = QStringLiteral("org.freedesktop.PackageKit.Transaction");

} // namespace

FakePackageKit::FakePackageKit(QDBusConnection bus)
    : m_bus(std::move(bus))
{
}

FakePackageKit::~FakePackageKit()
{
    // The object name holds the bus path, so the objects can be taken off the bus before the
    // vector frees them.
    for (const auto& transaction : m_transactions)
        m_bus.unregisterObject(transaction->objectName());
}

QDBusObjectPath FakePackageKit::CreateTransaction()
{
    calls << QStringLiteral("CreateTransaction");
    // Finished transactions stay in the vector, so its size gives unused numbers: /1_fake, then
    // /2_fake.
    const QString path = QStringLiteral("/%1_fake").arg(m_transactions.size() + 1);
    auto transaction = std::make_unique<FakePackageKitTransaction>(*this, path);
    transaction->setObjectName(path);
    m_bus.registerObject(path, transaction.get(), QDBusConnection::ExportAllSlots);
    m_transactions.push_back(std::move(transaction));
    return QDBusObjectPath(path);
}

void FakePackageKit::end(const QString& path, const QList<Package>& packages, const Ending& ending)
{
    if (neverFinish)
        return;
    // After the method's reply, as the daemon sends them.
    QTimer::singleShot(0, this, [this, path, packages, ending] {
        // The lambda holds copies, so a test that changes the settings after the call does not
        // alter signals still queued.
        for (const Package& package : packages) {
            QDBusMessage signal = QDBusMessage::createSignal(path, transactionInterface, QStringLiteral("Package"));
            signal << package.info << package.packageId << QStringLiteral("summary");
            m_bus.send(signal);
        }
        // An ending of { 2, 2, "no network" } sends ErrorCode(2, "no network") and then Finished
        // with exit 2; a zero errorCode sends Finished without an error.
        if (ending.errorCode) {
            QDBusMessage error = QDBusMessage::createSignal(path, transactionInterface, QStringLiteral("ErrorCode"));
            error << ending.errorCode << ending.errorDetails;
            m_bus.send(error);
        }
        QDBusMessage finished = QDBusMessage::createSignal(path, transactionInterface, QStringLiteral("Finished"));
        finished << ending.exit << uint(12);
        m_bus.send(finished);
    });
}

FakePackageKitTransaction::FakePackageKitTransaction(FakePackageKit& daemon, QString path)
    : m_daemon(daemon)
    , m_path(std::move(path))
{
}

void FakePackageKitTransaction::SetHints(const QStringList& hints)
{
    m_daemon.calls << QStringLiteral("SetHints ") + hints.join(u',');
}

void FakePackageKitTransaction::RefreshCache(bool force)
{
    m_daemon.calls << QStringLiteral("RefreshCache %1").arg(force ? "true" : "false");
    if (m_daemon.refuseRefresh) {
        // The error takes the place of the normal reply, and returning here means that no signals
        // follow it.
        sendErrorReply(QStringLiteral("org.freedesktop.PackageKit.Transaction.RefusedByPolicy"),
            QStringLiteral("uid 1000 is not allowed"));
        return;
    }
    m_daemon.end(m_path, {}, m_daemon.refreshEnding);
}

void FakePackageKitTransaction::GetUpdates(qulonglong filter)
{
    m_daemon.calls << QStringLiteral("GetUpdates %1").arg(filter);
    m_daemon.end(m_path, m_daemon.updates, m_daemon.updatesEnding);
}

void FakePackageKitTransaction::Cancel()
{
    m_daemon.calls << QStringLiteral("Cancel");
}
