/*
 * Runs an update check as two PackageKit transactions in turn, a cache refresh and then a listing
 * of updates, without blocking the caller. Each transaction goes through beginTransaction(), which
 * asks for its object path, and run(), which subscribes to its signals and calls the method;
 * onFinished() or transactionFailed() then moves to the next step or ends the check. Outcomes are
 * delivered through finish(), which clears the state before calling the completion. m_generation
 * marks the check that a pending reply belongs to, and m_transaction the transaction whose signals
 * count, so late answers are dropped.
 */
#include "platform/dbus/packagekitupdates.h"

#include "diagnostics/log.h"
#include "platform/clock.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QPointer>

namespace {

const QString service = QStringLiteral("org.freedesktop.PackageKit");
const QString path = QStringLiteral("/org/freedesktop/PackageKit");
const QString interface = QStringLiteral("org.freedesktop.PackageKit");
const QString transactionInterface = QStringLiteral("org.freedesktop.PackageKit.Transaction");

// PackageKit's enumerations, as its D-Bus interface numbers them.
constexpr uint exitSuccess = 1;
constexpr uint infoInstalled = 1;
// Filters travel as a bit field in which enumeration value n sets bit n, so "none", value 1, is
// sent as 2.
constexpr qulonglong filterNone = 1ULL << 1;

constexpr qsizetype maxDetailsChars = 300;

QString unreachableText(const QDBusError& error)
{
    if (error.type() == QDBusError::ServiceUnknown || error.type() == QDBusError::Disconnected)
        return QStringLiteral("系统中没有软件包管理服务（PackageKit），无法检查更新。请用 apt 更新 tessory。");
    return QStringLiteral("无法询问软件包管理器（%1）。").arg(error.name());
}

} // namespace

PackageKitUpdates::PackageKitUpdates(QDBusConnection bus, Clock& clock, QString packageName, QObject* parent)
    : QObject(parent)
    , m_bus(std::move(bus))
    , m_packageName(std::move(packageName))
    , m_deadline(clock.createTimer(this,
          [this] {
              // The transaction may still be open here; finish() cancels it through reset().
              Log(QStringLiteral("[Update] 软件包管理器超时未回答"));
              finish(QStringLiteral("询问软件包管理器超时，请稍后再试。"));
          }))
    , m_watcher(new QDBusServiceWatcher(service, m_bus, QDBusServiceWatcher::WatchForUnregistration, this))
{
    connect(m_watcher, &QDBusServiceWatcher::serviceUnregistered, this, [this] {
        // Without an open transaction the daemon's exit ends nothing: either no check is running,
        // or the reply to CreateTransaction or the deadline will settle it.
        if (m_transaction.isEmpty())
            return;
        Log(QStringLiteral("[Update] 软件包管理器在检查时退出"));
        // Nothing left to cancel: a call now would only start a new daemon.
        watchTransaction(m_transaction, false);
        // Must be empty before finish(), whose reset() sends Cancel for whatever path is stored
        // here.
        m_transaction.clear();
        finish(QStringLiteral("软件包管理器在检查更新时意外退出，请稍后再试。"));
    });
}

PackageKitUpdates::~PackageKitUpdates()
{
    reset();
}

// Replaces a check still under way, whose completion is then dropped uncalled.
void PackageKitUpdates::check(bool userInitiated, Completion completion)
{
    reset();
    m_completion = std::move(completion);
    m_userInitiated = userInitiated;
    ++m_generation;
    // One deadline spans both steps; beginTransaction() does not restart it.
    m_deadline->start(m_timeoutMs);
    if (!m_bus.isConnected()) {
        // The completion runs here before check() returns, so callers must be ready for an answer
        // at once.
        finish(unreachableText(QDBusError(QDBusError::Disconnected, QString())));
        return;
    }
    beginTransaction(Step::Refresh);
}

// A PackageKit transaction carries out a single method, so each step opens its own. Results are
// cleared first, which keeps an error from the refresh out of the message about the listing.
void PackageKitUpdates::beginTransaction(Step step)
{
    m_step = step;
    m_newerVersion.reset();
    m_errorCode = 0;
    m_errorDetails.clear();
    const QDBusMessage create
        = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("CreateTransaction"));
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(create), this);
    const quint64 generation = m_generation;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, generation](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *w;
        // reset() raises the generation, so a reply that arrives after the check ended or was
        // replaced does not start a transaction.
        if (generation != m_generation || !m_completion)
            return;
        if (reply.isError()) {
            Log(QStringLiteral("[Update] 无法连接软件包管理器 · ") + reply.error().name());
            finish(unreachableText(reply.error()));
            return;
        }
        run(reply.value().path());
    });
}

void PackageKitUpdates::run(const QString& transaction)
{
    m_transaction = transaction;
    // Subscribed before the method runs, so that no signal of the transaction is missed.
    watchTransaction(transaction, true);
    const bool background = !m_userInitiated;
    QDBusMessage hints
        = QDBusMessage::createMethodCall(service, transaction, transactionInterface, QStringLiteral("SetHints"));
    // Nobody is asked to authenticate, even in a check the user started; that choice only decides
    // whether the daemon treats the work as background.
    hints << QStringList { QStringLiteral("interactive=false"),
        background ? QStringLiteral("background=true") : QStringLiteral("background=false") };
    m_bus.asyncCall(hints);

    QDBusMessage call;
    if (m_step == Step::Refresh) {
        call = QDBusMessage::createMethodCall(
            service, transaction, transactionInterface, QStringLiteral("RefreshCache"));
        // This is the force flag: false lets the daemon keep cached lists that are still valid.
        call << false;
    } else {
        call = QDBusMessage::createMethodCall(service, transaction, transactionInterface, QStringLiteral("GetUpdates"));
        call << filterNone;
    }
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    const quint64 generation = m_generation;
    connect(
        watcher, &QDBusPendingCallWatcher::finished, this, [this, generation, transaction](QDBusPendingCallWatcher* w) {
            w->deleteLater();
            const QDBusPendingReply<> reply = *w;
            // Both steps share one generation, so the path is compared too: a late error from the
            // refresh must not fail the listing. A successful reply only means the method was
            // accepted; the result comes with Finished.
            if (generation != m_generation || transaction != m_transaction || !reply.isError())
                return;
            // Refused before it ran (by policy, say): no Finished signal follows.
            m_errorDetails = reply.error().name();
            transactionFailed(reply.error().name());
        });
}

void PackageKitUpdates::onPackage(uint info, const QString& packageId, const QString&, const QDBusMessage& message)
{
    if (message.path() != m_transaction || m_step != Step::Updates || info == infoInstalled)
        return;
    // A package id is "name;version;arch;data".
    const QStringList fields = packageId.split(u';');
    // With package name "foo", the id "foo;1.2;amd64;main" yields "1.2". If several entries match,
    // the last one wins.
    if (fields.size() >= 2 && fields.at(0) == m_packageName && !fields.at(1).isEmpty())
        m_newerVersion = fields.at(1).left(128);
}

void PackageKitUpdates::onErrorCode(uint code, const QString& details, const QDBusMessage& message)
{
    if (message.path() != m_transaction)
        return;
    m_errorCode = code;
    // Flattened to one line and capped, because the daemon's text ends up in the message passed to
    // the completion.
    m_errorDetails = details.simplified().left(maxDetailsChars);
}

void PackageKitUpdates::onFinished(uint exit, uint, const QDBusMessage& message)
{
    if (message.path() != m_transaction || !m_completion)
        return;
    if (exit != exitSuccess) {
        transactionFailed(QStringLiteral("结束状态 %1").arg(exit));
        return;
    }
    // Cleared before going on, so that reset() does not cancel a transaction that has already
    // finished.
    watchTransaction(m_transaction, false);
    m_transaction.clear();
    if (m_step == Step::Refresh) {
        beginTransaction(Step::Updates);
        return;
    }
    // If no entry matched, the optional is empty and the answer says there is no newer version.
    finish(Answer { m_newerVersion });
}

// Ends the current transaction and decides by step: a failed refresh goes on to the listing, a
// failed listing ends the check with an error text.
void PackageKitUpdates::transactionFailed(const QString& reason)
{
    watchTransaction(m_transaction, false);
    m_transaction.clear();
    const QString code = m_errorCode ? QStringLiteral(" · 错误 %1").arg(m_errorCode) : QString();
    if (m_step == Step::Refresh) {
        // Offline, or not allowed to refresh: the lists the system already has still tell of updates.
        Log(QStringLiteral("[Update] 软件源未能刷新，使用已有的软件包信息 · ") + reason + code);
        beginTransaction(Step::Updates);
        return;
    }
    Log(QStringLiteral("[Update] 软件包管理器未能列出更新 · ") + reason + code);
    QString text = QStringLiteral("软件包管理器未能检查更新");
    text += m_errorDetails.isEmpty() ? QStringLiteral("。") : QStringLiteral("：") + m_errorDetails;
    finish(text);
}

void PackageKitUpdates::watchTransaction(const QString& transaction, bool watch)
{
    // QtDBus takes an empty path to mean any object, which would match far more than one
    // transaction.
    if (transaction.isEmpty())
        return;
    const auto change = [&](const char* name, const char* slot) {
        if (watch)
            m_bus.connect(service, transaction, transactionInterface, QString::fromLatin1(name), this, slot);
        else
            m_bus.disconnect(service, transaction, transactionInterface, QString::fromLatin1(name), this, slot);
    };
    // SLOT() signatures are matched as text at run time, so they must follow the slots'
    // declarations. The trailing QDBusMessage gives each slot the path it compares with
    // m_transaction.
    change("Package", SLOT(onPackage(uint, QString, QString, QDBusMessage)));
    change("ErrorCode", SLOT(onErrorCode(uint, QString, QDBusMessage)));
    change("Finished", SLOT(onFinished(uint, uint, QDBusMessage)));
}

void PackageKitUpdates::finish(const Outcome& outcome)
{
    // Comes before the completion, which may call check() again; a reset afterwards would cancel
    // that new check. Taking the completion out of the member also keeps it from running twice.
    reset();
    if (Completion completion = std::exchange(m_completion, nullptr))
        completion(outcome);
}

void PackageKitUpdates::reset()
{
    m_deadline->stop();
    ++m_generation;
    if (!m_transaction.isEmpty()) {
        // Ours to cancel; the daemon would otherwise go on refreshing for nobody.
        m_bus.asyncCall(
            QDBusMessage::createMethodCall(service, m_transaction, transactionInterface, QStringLiteral("Cancel")));
        watchTransaction(m_transaction, false);
        m_transaction.clear();
    }
}
